"""Real SD-OCT B-scans with hand-traced boundaries for training and judging the
layer-segmentation network: a folder of `.npz` files, each holding `bscans`
(frames, rows, A-scans) and any of the fourteen boundary names as (frames,
A-scans) rows, 0-based (the layer of ../shared/data/real-oct/, Tian et al.,
PLoS ONE 10(8): e0133908, 2015).

A traced B-scan tells the class of a pixel only up to the untraced
boundaries: a pixel between two traced boundaries may be any class between
them. `class_intervals` gives that interval per pixel, and the training
maximises the probability of the interval (the phantoms teach where the
untraced boundaries lie inside it).
"""

import glob
import os

import numpy as np

import phantom_recipe
import roi_crops

NAMES = phantom_recipe.NAMES


def load(folder, subjects=None):
    """[(name, bscans uint8/uint16 (F, R, A), {boundary index: rows (F, A)})]
    of the folder's files, or of those whose stem is in `subjects`."""
    out = []
    for path in sorted(glob.glob(os.path.join(folder, "*.npz"))):
        stem = os.path.splitext(os.path.basename(path))[0]
        if subjects and stem not in subjects:
            continue
        with np.load(path) as d:
            traced = {NAMES.index(k): d[k].astype(np.float64) for k in d.files if k in NAMES}
            out.append((stem, d["bscans"], traced))
    if not out:
        raise SystemExit(f"no B-scans in {folder}" + (f" for {', '.join(subjects)}" if subjects else ""))
    return out


def class_intervals(traced, rows):
    """(lo, hi) int64 (rows, A) from traced boundary rows {index: (A,)}: the
    classes a pixel may have. Boundaries are put in depth order first (traces
    may cross near the fovea); a pixel straddling a traced boundary may be
    either side of it."""
    keys = sorted(traced)
    lines = np.maximum.accumulate(np.stack([traced[k] for k in keys]), axis=0)
    r = np.arange(rows, dtype=np.float64)[:, None]
    width = lines.shape[1]
    lo = np.zeros((rows, width), dtype=np.int64)
    hi = np.full((rows, width), phantom_recipe.BOUNDARIES, dtype=np.int64)
    for k, line in zip(keys, lines):
        lo = np.where(line[None, :] <= r - 0.5, k + 1, lo)
    for k, line in zip(reversed(keys), lines[::-1]):
        hi = np.where(line[None, :] >= r + 0.5, k, hi)
    return lo, hi


def _resample_rows(image, scale, rows_out):
    """Linear resampling along depth: output row i reads input row i / scale."""
    src = np.arange(rows_out) / scale
    i0 = np.clip(np.floor(src).astype(int), 0, image.shape[-2] - 1)
    i1 = np.clip(i0 + 1, 0, image.shape[-2] - 1)
    w = (src - i0)[:, None]
    return image[..., i0, :] * (1 - w) + image[..., i1, :] * w


def make_batch(rng, scans, channels, batch, rows=448, width=64):
    """x (batch, channels, rows, width) float32 as runModel gives a depth crop
    to the network (roi_crops; the B-scan repeated for 3 channels: the traced
    B-scans are not neighbours), and the class intervals lo, hi (batch, rows,
    width) int64, any class outside the crop. Augmented: flips, depth scaling,
    gain, gamma, noise and, at times, the log-compressed export undone (a
    linear export); cut to the automatic ROI of the whole B-scan, a random
    crop around the retina, or the whole depth."""
    xs, los, his = [], [], []
    for _ in range(batch):
        _, bscans, traced = scans[rng.integers(len(scans))]
        f = rng.integers(bscans.shape[0])
        total = bscans.shape[2]
        a0 = rng.integers(0, total - width + 1)
        whole = bscans[f].astype(np.float64) / 255.0
        lines = {k: v[f, a0:a0 + width].copy() for k, v in traced.items()}
        if rng.random() < 0.5:
            whole = whole[:, ::-1]
            a0 = total - width - a0
            lines = {k: v[::-1] for k, v in lines.items()}
        scale = rng.uniform(0.88, 1.25)
        tall = int(whole.shape[0] * scale)
        whole = _resample_rows(whole, scale, tall)
        lines = {k: v * scale for k, v in lines.items()}
        if rng.random() < 0.3:
            c = rng.uniform(30.0, 300.0)
            whole = np.expm1(whole * np.log1p(c)) / c
        whole = np.clip(whole * rng.uniform(0.7, 1.3), 0.0, None) ** rng.uniform(0.7, 1.4)
        img = whole[:, a0:a0 + width] * (1.0 + rng.uniform(0, 0.3) * np.sin(
            np.arange(width) * rng.uniform(0.01, 0.1) + rng.uniform(0, 6.3)))[None, :]
        img = img + np.abs(rng.normal(0.0, rng.uniform(0.0, 0.04), img.shape))
        first = min(v.min() for v in lines.values())
        # The choroid lies below the deepest trace.
        last = min(tall - 1, max(v.max() for v in lines.values()) + 40 * scale)
        top, bottom = roi_crops.choose_rows(rng, whole, first, last, rows - 2 * roi_crops.MARGIN)
        x, valid = roi_crops.place(img[None], top, bottom, rows)
        lo, hi = class_intervals({k: v - top + roi_crops.MARGIN for k, v in lines.items()}, rows)
        lo[~valid], hi[~valid] = 0, phantom_recipe.BOUNDARIES
        xs.append(np.repeat(x, channels, axis=0))
        los.append(lo)
        his.append(hi)
    return np.stack(xs).astype(np.float32), np.stack(los), np.stack(his)
