"""Times an independent reader of a volume file: best of three, in seconds,
and the resident memory the first read added at its peak, in bytes.

usage: volume_read_reference.py tifffile|h5py|scipy|plain PATH [DATASET]
Prints -1 -1 when the reader is not installed.
"""
import sys
import time


def status_bytes(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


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
        print(-1, -1)
        return
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_bytes("VmRSS")
    best = float("inf")
    peak = 0
    for _ in range(3):
        t = time.perf_counter()
        result = read()
        best = min(best, time.perf_counter() - t)
        peak = max(peak, status_bytes("VmHWM") - before)
        del result
    print(best, peak)


main()
