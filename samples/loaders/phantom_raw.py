"""Loader for the raw volumes and boundary files of the phantom generator.

Copy this file into ~/.qorvex/customDataLoader (or use "Add from file" in
Load Data Settings), then assign load_oct to "OCT >>" with the filter
"*.img", load_octa to "OCTA >>" with "*_octa.img", and load_segmentation to
"Seg >>" with "*.seg". `strataview-phantom <folder> --raw` writes such files.

Volume file (.img), little-endian:
  bytes  0-7   b"SVRAWVOL"
  bytes  8-11  uint32 format version, 1
  bytes 12-15  uint32 element type: 1 uint8, 2 uint16, 3 float32
  bytes 16-27  uint32 frames, depth rows, A-scans per frame
  bytes 28-31  uint32 reserved, 0
  then the samples frame by frame, each frame A-scan by A-scan, each A-scan
  its depth profile from top to bottom (the order the device scans in).

Boundary file (.seg), little-endian:
  bytes  0-7   b"SVRAWSEG"
  bytes  8-11  uint32 format version, 1
  bytes 12-15  uint32 number of boundaries
  bytes 16-27  uint32 frames, A-scans per frame, depth rows of the volume
  bytes 28-31  uint32 reserved, 0
  then per boundary: its name in 16 bytes of ASCII padded with NUL bytes,
  and frames x A-scans float64 depth positions (NaN where it is missing).

A volume loader returns a numpy array shaped (frames, rows, A-scans), or
None; a segmentation loader returns a curve dictionary, or None. Raise an
exception with a clear message when a file is not what you expect: the
message and its traceback are shown to the user.
"""

import numpy as np

HEADER_SIZE = 32
ELEMENT_TYPES = {1: np.uint8, 2: np.dtype("<u2"), 3: np.dtype("<f4")}


def _header(file_path, magic):
    with open(file_path, "rb") as f:
        head = f.read(HEADER_SIZE)
    if len(head) != HEADER_SIZE or head[:8] != magic:
        raise ValueError(f"{file_path} is not a {magic.decode()} file")
    fields = np.frombuffer(head, dtype="<u4", count=6, offset=8)
    if fields[0] != 1:
        raise ValueError(f"{file_path}: unknown format version {fields[0]}")
    return [int(v) for v in fields[1:]]


def load_oct(file_path, progress_callback=None):
    """Reads an .img volume as (frames, rows, A-scans)."""
    code, frames, rows, ascans, _ = _header(file_path, b"SVRAWVOL")
    if code not in ELEMENT_TYPES:
        raise ValueError(f"{file_path}: unknown element type {code}")
    if progress_callback:
        progress_callback(10, "Reading samples...")
    count = frames * rows * ascans
    samples = np.fromfile(file_path, dtype=ELEMENT_TYPES[code], count=count, offset=HEADER_SIZE)
    if samples.size != count:
        raise ValueError(f"{file_path} is truncated: {samples.size} of {count} samples")
    if progress_callback:
        progress_callback(90, "Arranging frames...")
    # Stored A-scan by A-scan: swap the last two axes (a view; the host
    # arranges the memory itself).
    return samples.reshape(frames, ascans, rows).transpose(0, 2, 1)


def load_octa(file_path, progress_callback=None):
    """OCTA volumes use the same layout."""
    return load_oct(file_path, progress_callback)


def load_segmentation(file_path):
    """Reads a .seg boundary file as a curve dictionary."""
    count, frames, ascans, rows, _ = _header(file_path, b"SVRAWSEG")
    record = np.dtype([("name", "S16"), ("depth", "<f8", (frames, ascans))])
    records = np.fromfile(file_path, dtype=record, count=count, offset=HEADER_SIZE)
    if records.size != count:
        raise ValueError(f"{file_path} is truncated: {records.size} of {count} boundaries")
    curves = {r["name"].decode("ascii"): np.array(r["depth"], dtype=np.float64) for r in records}
    return {
        "curves": curves,
        "volume_size": [frames, rows, ascans],
        "permute": "0,1,2",
        "flip": "None",
    }
