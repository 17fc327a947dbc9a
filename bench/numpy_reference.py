"""Times a NumPy expression on a volume of the given shape and type.

Prints the best wall time in seconds of a few runs. Used by the benchmarks to
report NumPy's time beside ours for the same work.
"""
import sys
import time
import warnings

import numpy as np

EXPRESSIONS = {
    "nanminmax": lambda v: (np.nanmin(v), np.nanmax(v)),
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
