# Python's json.loads of a file: the best of three times in seconds, or -1
# when the file is not JSON Python reads.
import json
import sys
import time

best = -1.0
try:
    for _ in range(3):
        start = time.perf_counter()
        with open(sys.argv[1], "rb") as f:
            json.loads(f.read())
        took = time.perf_counter() - start
        best = took if best < 0 else min(best, took)
except (ValueError, RecursionError):
    best = -1.0
print(best)
