"""Times the NumPy form of the pixel work of one B-frame step: the OCT frame
and the OCTA frame through their contrast windows to grey bytes
(mat2gray x 255, truncated), and the OCTA grey bytes through a 256-entry
colour table into an RGBA overlay whose alpha is the grey byte.

Arguments: frames rows ascans. The volumes are uint16 of that shape (only the
visited frames hold data). Prints the best wall time of a step in seconds
(the best, not the median: NumPy's temporaries make its times noisy, and the
best is the fairest figure to hold ours against).
"""
import sys
import time
import warnings

import numpy as np

STEPS = 16
ROUNDS = 3


def mat2gray_bytes(frame, low, high):
    grey = np.clip((frame - low) / (high - low), 0.0, 1.0)
    return (grey * 255.0).astype(np.uint8)


def step(oct_volume, octa_volume, f, oct_window, octa_window, lut):
    a_oct = mat2gray_bytes(oct_volume[f], *oct_window)
    grey = mat2gray_bytes(octa_volume[f], *octa_window)
    overlay = np.empty(grey.shape + (4,), dtype=np.uint8)
    overlay[..., :3] = lut[grey, :3]
    overlay[..., 3] = grey
    return a_oct, overlay


def main():
    shape = tuple(int(x) for x in sys.argv[1:4])
    rng = np.random.default_rng(0)
    oct_volume = np.zeros(shape, dtype=np.uint16)
    octa_volume = np.zeros(shape, dtype=np.uint16)
    frames = [(i * 37) % shape[0] for i in range(STEPS)]
    for f in frames:
        oct_volume[f] = rng.integers(0, 4096, size=shape[1:], dtype=np.uint16)
        octa_volume[f] = rng.integers(0, 4096, size=shape[1:], dtype=np.uint16)
    lut = rng.integers(0, 256, size=(256, 3), dtype=np.uint8)
    times = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(ROUNDS):
            for f in frames:
                start = time.perf_counter()
                step(oct_volume, octa_volume, f, (200.0, 3800.0), (100.0, 3000.0), lut)
                times.append(time.perf_counter() - start)
    print(min(times))


if __name__ == "__main__":
    main()
