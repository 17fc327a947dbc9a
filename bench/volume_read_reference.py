"""Times an independent reader of a volume file: best of three, in seconds.

usage: volume_read_reference.py tifffile|h5py|scipy|plain PATH [DATASET]
Prints -1 when the reader is not installed.
"""
import sys
import time


def main():
    kind, path = sys.argv[1], sys.argv[2]
    try:
        if kind == "tifffile":
            import tifffile

            def read():
                return tifffile.imread(path)
        elif kind == "h5py":
            import h5py

            def read():
                with h5py.File(path, "r") as f:
                    return f[sys.argv[3]][()]
        elif kind == "scipy":
            import scipy.io

            def read():
                return scipy.io.loadmat(path, variable_names=[sys.argv[3]])[sys.argv[3]]
        else:

            def read():
                with open(path, "rb") as f:
                    return f.read()
    except ImportError:
        print(-1)
        return
    best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        read()
        best = min(best, time.perf_counter() - t)
    print(best)


main()
