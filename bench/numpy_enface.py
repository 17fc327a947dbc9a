"""Times NumPy expressions of the en-face slab projection.

Usage: numpy_enface.py EXPRESSION FRAMES ROWS ASCANS
Prints the best wall time in seconds of a few runs of EXPRESSION (or -1 when
it cannot run) on a random uint16 volume, between the two row maps of
bench_enface.cpp (top about 0.3 of the depth, bottom about 120 rows below,
both rows included).
"""
import sys
import time

import numpy as np


def row_maps(frames, rows, ascans):
    """The same row maps as slab_row_maps() in bench_enface.cpp."""
    f, a = np.meshgrid(np.arange(frames), np.arange(ascans), indexing="ij")
    top = 0.3 * rows + 0.05 * (a - ascans / 2) + 10 * np.sin(0.05 * f + 0.03 * a)
    bottom = top + 120 + 8 * np.sin(0.07 * a)
    top = np.clip(top, 0, rows - 1).astype(np.int32)
    bottom = np.clip(bottom, 0, rows - 1).astype(np.int32)
    return np.maximum(top - 1, 0), bottom


def mean_cumsum(v, top, bottom):
    """Masked mean through cumulative sums along depth."""
    c = np.zeros((v.shape[0], v.shape[1] + 1, v.shape[2]), dtype=np.uint32)
    np.cumsum(v, axis=1, dtype=np.uint32, out=c[:, 1:])
    hi = np.take_along_axis(c, (bottom + 1)[:, None, :], axis=1)[:, 0]
    lo = np.take_along_axis(c, top[:, None, :], axis=1)[:, 0]
    return (hi - lo) / (bottom - top + 1)


def _frame_windows(v, top, bottom):
    for f in range(v.shape[0]):
        lo, hi = int(top[f].min()), int(bottom[f].max())
        r = np.arange(lo, hi + 1)[:, None]
        yield f, v[f, lo:hi + 1], (r >= top[f]) & (r <= bottom[f])


def mean_mask(v, top, bottom):
    """Masked mean over each frame's own row window."""
    out = np.empty(top.shape, dtype=np.float32)
    for f, sub, mask in _frame_windows(v, top, bottom):
        out[f] = np.where(mask, sub, 0).sum(axis=0, dtype=np.uint32) / mask.sum(axis=0)
    return out


def max_mask(v, top, bottom):
    out = np.empty(top.shape, dtype=v.dtype)
    for f, sub, mask in _frame_windows(v, top, bottom):
        out[f] = np.where(mask, sub, 0).max(axis=0)
    return out


EXPRESSIONS = {"mean_cumsum": mean_cumsum, "mean_mask": mean_mask, "max_mask": max_mask}


def main():
    name = sys.argv[1]
    frames, rows, ascans = (int(x) for x in sys.argv[2:5])
    volume = np.random.default_rng(0).integers(0, 65535, size=(frames, rows, ascans), dtype=np.uint16)
    top, bottom = row_maps(frames, rows, ascans)
    best = float("inf")
    try:
        for _ in range(3):
            start = time.perf_counter()
            EXPRESSIONS[name](volume, top, bottom)
            best = min(best, time.perf_counter() - start)
    except MemoryError:
        best = -1
    print(best)


if __name__ == "__main__":
    main()
