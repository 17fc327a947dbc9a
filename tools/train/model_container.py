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

import numpy as np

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


def unpack(container, key):
    """(ONNX bytes, input channels) of a container; raises ValueError when it
    is not one or does not decode with `key`."""
    if container[:8] != MAGIC:
        raise ValueError("not a model container")
    _, channels = struct.unpack("<II", container[8:16])
    (length,) = struct.unpack("<Q", container[32:40])
    body = container[40:40 + length]
    onnx_bytes = bytes(a ^ b for a, b in zip(body, keystream(key, length)))
    if hashlib.md5(onnx_bytes).digest() != container[16:32]:
        raise ValueError("the container does not decode with this key")
    return onnx_bytes, channels


def read(path, key="5820"):
    """(ONNX bytes, input channels) of a container file, or of the chunks a
    .meta.json lists."""
    if path.endswith(".json"):
        folder = os.path.dirname(path)
        with open(path) as f:
            meta = json.load(f)
        blob = b"".join(open(os.path.join(folder, c["filename"]), "rb").read() for c in meta["chunks"])
    else:
        with open(path, "rb") as f:
            blob = f.read()
    return unpack(blob, key)


def read_weights(path, channels):
    """The initializers of a container's network as a torch state dict (the
    network with its batch normalisation folded)."""
    import onnx
    import torch
    from onnx import numpy_helper
    onnx_bytes, found = read(path)
    if found != channels:
        raise SystemExit(f"{path} takes {found} input channel(s), not {channels}")
    graph = onnx.load_from_string(onnx_bytes).graph
    return {i.name: torch.from_numpy(np.array(numpy_helper.to_array(i))) for i in graph.initializer}
