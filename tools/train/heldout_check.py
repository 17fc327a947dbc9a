#!/usr/bin/python3
"""Boundary error of a network on held-out phantoms, measured in Python the
way strataview-evaluate-model measures the shipped models in C++: the same
phantoms (tools/phantom's geometry and look, seeds from 9001), mat2gray of the
whole volume, the automatic ROI a load puts into the window's ROI boxes, each
frame scaled by its percentiles between black margins (roi_crops),
neighbouring B-scans as the outer channels; boundaries by the training's own rule (expected class crossing
k + 0.5). A large gap between this and the C++ table points at a mismatch
between training and the C++ pipeline rather than at the network.

    /usr/bin/python3 tools/train/heldout_check.py build/train/normal.pt [--phantoms 20 --frames 4]
    /usr/bin/python3 tools/train/heldout_check.py model/stratamodel_sparse.enc
    /usr/bin/python3 tools/train/heldout_check.py model/chunks/stratamodel.meta.json
"""

import argparse
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layer_net  # noqa: E402
import model_container  # noqa: E402
import roi_crops  # noqa: E402
import train_model  # noqa: E402

NAMES = ["PVD", "ILM", "NFLGCL", "GCLIPL", "IPLINL", "INLOPL", "OPLONL", "ELM", "EZ", "EZIZ", "IZRPE", "RPEBM",
         "SATHAL", "CHOROID"]
THICKNESS = np.array([0.030, 0.040, 0.035, 0.035, 0.030, 0.025, 0.070, 0.015, 0.012, 0.012, 0.020, 0.008, 0.060, 0.0])
PIT_SHARE = np.array([0.0, 0.9, 0.9, 0.9, 0.8, 0.6, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
REFLECTIVITY = np.array([0.04, 0.10, 0.80, 0.45, 0.62, 0.28, 0.55, 0.18, 0.38, 0.88, 0.50, 0.72, 0.97, 0.58, 0.22])
M64 = (1 << 64) - 1


def options_for(seed):
    """The tilt, curvature, pit depth and speckle strength the evaluation
    command draws for a seed (its xorshift64*)."""
    state = (seed * 0x9E3779B97F4A7C15 + 1) & M64

    def u():
        nonlocal state
        state ^= state >> 12
        state ^= (state << 25) & M64
        state ^= state >> 27
        return (((state * 0x2545F4914F6CDD1D) & M64) >> 11) / 9007199254740992.0

    tilt = -0.12 + 0.24 * u()
    curvature = 0.02 + 0.06 * u()
    pit = 0.10 * u()
    speckle = 0.35 + 0.35 * u()
    return tilt, curvature, pit, speckle


def phantom(seed, frames, rows, ascans):
    """(volume uint16 (F, R, A), curves (14, F, A)) with tools/phantom's
    geometry; the speckle is numpy's, of the same strength."""
    tilt, curvature, pit_depth, speckle = options_for(seed)
    F, R, A = frames, rows, ascans
    f = np.arange(F, dtype=np.float64)[:, None]
    a = np.arange(A, dtype=np.float64)[None, :]
    cf, ca = (F - 1) / 2.0, (A - 1) / 2.0
    sigma = 0.18 * max(A, 2)
    x = (a - ca) / max(ca, 1.0)
    df = (f - cf) * A / max(F, 1)
    pit = np.exp(-((a - ca) ** 2 + df ** 2) / sigma ** 2)
    depth = 0.22 * R + tilt * (a - ca) + curvature * R * x * x + 0.01 * R * np.sin(0.7 * f + 0.05 * a)
    curves = np.empty((14, F, A))
    for b in range(14):
        curves[b] = np.clip(depth, 1.0, R - 2.0)
        if b == 0:
            depth = depth + pit_depth * R * pit
        depth = depth + THICKNESS[b] * R * (1.0 - PIT_SHARE[b] * pit)
    r = np.arange(R, dtype=np.float64)[None, :, None]
    region = np.zeros((F, R, A), dtype=np.int64)
    for b in range(14):
        region += r >= curves[b][:, None, :]
    rng = np.random.default_rng(seed)
    speck = (1.0 - speckle) + speckle * -np.log(np.maximum(rng.random((F, R, A)), 1e-12))
    v = np.minimum(REFLECTIVITY[region] * speck, 1.15) * 0.85
    vol = np.clip(np.round(v * 65535 * 0.85), 0, 65535).astype(np.uint16)
    return vol, curves


def mat2gray(v):
    v = v.astype(np.float32)
    lo, hi = float(v.min()), float(v.max())
    return np.zeros_like(v) if hi <= lo else (v - lo) / (hi - lo)


def network_input(crop, channels):
    """(F, C, Hp, Wp) float32 as runModel builds it: every frame scaled by its
    percentiles between black margins (roi_crops), padded to multiples of 16
    with black rows below and by repeating the last column."""
    F, H, W = crop.shape
    hp, wp = -(-(H + 2 * roi_crops.MARGIN) // 16) * 16, -(-W // 16) * 16
    padded = np.stack([roi_crops.place(frame[None], 0, H, hp)[0][0] for frame in crop])
    padded = np.pad(padded, ((0, 0), (0, 0), (0, wp - W)), mode="edge")
    if channels == 1:
        return padded[:, None]
    idx = np.arange(F)
    return np.stack([padded[np.clip(idx - 1, 0, F - 1)], padded, padded[np.clip(idx + 1, 0, F - 1)]], axis=1)


def load_scorer(path):
    """A function (N, C, H, W) -> scores and the channel count."""
    if path.endswith(".pt"):
        state = torch.load(path)
        net = layer_net.LayerNet(state["channels"])
        if state.get("folded"):
            layer_net.fold_batch_norm(net)
        net.load_state_dict(state["model"])
        net.eval()

        def run(x):
            with torch.no_grad():
                return net(torch.from_numpy(np.ascontiguousarray(x))).numpy()

        return run, state["channels"]
    import cv2
    onnx_bytes, channels = model_container.read(path)
    cvnet = cv2.dnn.readNetFromONNX(np.frombuffer(onnx_bytes, dtype=np.uint8))

    def run(x):
        cvnet.setInput(np.ascontiguousarray(x))
        return cvnet.forward()

    return run, channels


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--phantoms", type=int, default=20)
    ap.add_argument("--frames", type=int, default=4)
    ap.add_argument("--rows", type=int, default=1024)
    ap.add_argument("--ascans", type=int, default=512)
    ap.add_argument("--seed", type=int, default=9001)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    run, channels = load_scorer(args.model)
    total = np.zeros(14)
    for i in range(args.phantoms):
        vol, truth = phantom(args.seed + i, args.frames, args.rows, args.ascans)
        grey = mat2gray(vol)
        top, bottom = roi_crops.auto_roi(grey.mean(axis=0))
        crop = grey[:, top:bottom]
        x = network_input(crop, channels)
        scores = np.concatenate([run(x[j:j + 1]) for j in range(len(x))])
        rows = train_model.boundary_rows(torch.from_numpy(scores))[:, :, :args.ascans] + top - roi_crops.MARGIN
        total += np.abs(rows.transpose(1, 0, 2) - truth).mean(axis=(1, 2)) / args.phantoms
    print(f"{os.path.basename(args.model)}: {channels} channel(s), {args.phantoms} phantoms of "
          f"{args.frames} x {args.rows} x {args.ascans}")
    for name, v in zip(NAMES, total):
        print(f"  {name:8s} {v:8.3f}")
    print(f"  mean {total.mean():.3f} worst {total.max():.3f}")


if __name__ == "__main__":
    main()
