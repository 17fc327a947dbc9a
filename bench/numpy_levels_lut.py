"""Times the NumPy form of mapping one B-frame through display levels and a
256-entry colour table to 8-bit table indices plus their colours.

Arguments: dtype rows columns. Prints the best wall time in seconds.
"""
import sys
import time
import warnings

import numpy as np


def map_frame(frame, low, high, lut):
    scaled = (frame.astype(np.float64) - low) * (256.0 / (high - low))
    scaled = np.nan_to_num(scaled, nan=0.0)
    index = np.clip(scaled, 0, 255).astype(np.uint8)
    return lut[index]


def main():
    dtype = sys.argv[1]
    shape = (int(sys.argv[2]), int(sys.argv[3]))
    rng = np.random.default_rng(0)
    if np.dtype(dtype).kind == "f":
        frame = rng.random(shape, dtype=np.float32).astype(dtype) * 1000
    else:
        frame = rng.integers(0, 1000, size=shape, dtype=dtype)
    lut = rng.integers(0, 255, size=(256, 3), dtype=np.uint8)
    best = float("inf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(5):
            start = time.perf_counter()
            map_frame(frame, 100.0, 900.0, lut)
            best = min(best, time.perf_counter() - start)
    print(best)


if __name__ == "__main__":
    main()
