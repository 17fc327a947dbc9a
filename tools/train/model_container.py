"""The model container (.enc), as utils/modelutils/model_container.h reads it:

    8 bytes  magic "SVMODEL1"
    u32 LE   format version (1)
    u32 LE   input channels of the network
    16 bytes MD5 of the plain ONNX bytes
    u64 LE   length of the ONNX bytes
    ...      the ONNX bytes XOR a keystream: block i (16 bytes) is
             MD5(key + ":" + decimal i)

The keystream only keeps the file from being read as a plain ONNX model; it
is not a protection.

The normal model ships as chunks of at most CHUNK_BYTES named
stratamodel.enc.000, .001, ... with stratamodel.meta.json (original_size,
original_md5, chunks [{filename, md5}]) for the weight store.
"""

import hashlib
import json
import os
import struct

MAGIC = b"SVMODEL1"
VERSION = 1
CHUNK_BYTES = 64 * 1024


def keystream(key, length):
    out = bytearray()
    block = 0
    while len(out) < length:
        out += hashlib.md5(f"{key}:{block}".encode()).digest()
        block += 1
    return bytes(out[:length])


def pack(onnx_bytes, channels, key):
    body = bytes(a ^ b for a, b in zip(onnx_bytes, keystream(key, len(onnx_bytes))))
    header = MAGIC + struct.pack("<II", VERSION, channels) + hashlib.md5(onnx_bytes).digest()
    return header + struct.pack("<Q", len(onnx_bytes)) + body


def write_chunks(container, folder, name="stratamodel"):
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.startswith(name + ".enc."):
            os.remove(os.path.join(folder, old))
    pieces = [container[i:i + CHUNK_BYTES] for i in range(0, len(container), CHUNK_BYTES)]
    if len(pieces) < 2:
        half = (len(container) + 1) // 2
        pieces = [container[:half], container[half:]]
    records = []
    for i, piece in enumerate(pieces):
        filename = f"{name}.enc.{i:03d}"
        with open(os.path.join(folder, filename), "wb") as f:
            f.write(piece)
        records.append({"filename": filename, "md5": hashlib.md5(piece).hexdigest()})
    meta = {"original_size": len(container), "original_md5": hashlib.md5(container).hexdigest(), "chunks": records}
    with open(os.path.join(folder, f"{name}.meta.json"), "w") as f:
        json.dump(meta, f, indent=2)
        f.write("\n")
