"""Times a NumPy expression on a volume of the given shape and type.

Prints the best wall time in seconds of a few runs. Used by the benchmarks to
report NumPy's time beside ours for the same work.
"""
import sys
import time
import warnings

import numpy as np

def _reference_curve(shape):
    """A tilted, curved, wavy boundary (frames x A-scans), as a flattening reference."""
    frames, rows, ascans = shape
    f, a = np.meshgrid(np.arange(frames), np.arange(ascans), indexing="ij")
    x = (a - (ascans - 1) / 2) / max((ascans - 1) / 2, 1)
    return 0.55 * rows + 0.02 * rows * x + 0.08 * rows * x * x + 0.01 * rows * np.sin(0.7 * f + 0.05 * a)


def _shift_ascans(volume, offset):
    """out[f, r + offset[f, a], a] = volume[f, r, a]; rows from outside are 0."""
    rows = np.arange(volume.shape[1])[:, None]
    out = np.empty_like(volume)
    for f in range(volume.shape[0]):
        src = rows - offset[f][None, :]
        inside = (src >= 0) & (src < volume.shape[1])
        gathered = np.take_along_axis(volume[f], np.clip(src, 0, volume.shape[1] - 1), axis=0)
        out[f] = np.where(inside, gathered, 0)
    return out


def _flatten_offset(shape, fitting):
    rows, ascans = shape[1], shape[2]
    reference = _reference_curve(shape)
    if fitting:
        x = np.arange(ascans)
        c = np.polyfit(x, reference.T, 2)  # one parabola per frame
        surface = c[0][:, None] * x * x + c[1][:, None] * x + c[2][:, None]
    else:
        surface = reference
    baseline = int(np.clip(np.rint(surface.mean()), 0, rows - 1))
    return np.clip(baseline - np.rint(surface), -rows, rows).astype(np.int64)


def _depth_roi(volume):
    mean = np.nanmean if volume.dtype.kind == "f" else np.mean
    profile = mean(volume, axis=(0, 2))
    jitter = np.median(np.abs(np.diff(profile)))
    width = 2 * (profile.size // 200) + 1
    smooth = np.convolve(profile, np.ones(width) / width, mode="same")
    background, peak = smooth.min(), smooth.max()
    band = np.flatnonzero(smooth > background + 0.05 * (peak - background))
    margin = max(2, round(0.03 * profile.size))
    return max(0, band[0] - margin), min(profile.size, band[-1] + 1 + margin), peak - background > 8 * jitter


EXPRESSIONS = {
    "nanminmax": lambda v: (np.nanmin(v), np.nanmax(v)),
    "flatten_fitting": lambda v: _shift_ascans(v, _flatten_offset(v.shape, True)),
    "flatten_rpebm": lambda v: _shift_ascans(v, _flatten_offset(v.shape, False)),
    "flatten_inverse": lambda v: _shift_ascans(v, -_flatten_offset(v.shape, True)),
    "depth_roi": _depth_roi,
}


def main():
    name, dtype = sys.argv[1], sys.argv[2]
    shape = tuple(int(x) for x in sys.argv[3:6])
    rng = np.random.default_rng(0)
    if np.dtype(dtype).kind == "f":
        volume = rng.random(shape, dtype=np.float32).astype(dtype)
    else:
        volume = rng.integers(0, np.iinfo(dtype).max, size=shape, dtype=dtype)
    expression = EXPRESSIONS[name]
    best = float("inf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(3):
            start = time.perf_counter()
            expression(volume)
            best = min(best, time.perf_counter() - start)
    print(best)


if __name__ == "__main__":
    main()
