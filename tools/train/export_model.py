#!/usr/bin/python3
"""Exports trained checkpoints to ONNX (opset 11, dynamic batch, height and
width), checks that OpenCV's DNN module loads them and agrees with torch, and
writes the model containers:

    /usr/bin/python3 tools/train/export_model.py build/train/normal.pt build/train/sparse.pt

gives model/chunks/stratamodel.enc.000, .001, ... with
model/chunks/stratamodel.meta.json (the normal model, for the weight store)
and model/stratamodel_sparse.enc (the sparse-scan model).
"""

import argparse
import io
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layer_net  # noqa: E402
import model_container  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
KEY = "5820"


def to_onnx(checkpoint):
    state = torch.load(checkpoint)
    net = layer_net.LayerNet(state["channels"])
    if state.get("folded"):
        layer_net.fold_batch_norm(net)
        net.load_state_dict(state["model"])
    else:
        net.load_state_dict(state["model"])
        layer_net.fold_batch_norm(net)
    dummy = torch.rand(1, state["channels"], 64, 64)
    buf = io.BytesIO()
    torch.onnx.export(net, dummy, buf, opset_version=11, input_names=["input"], output_names=["scores"],
                      dynamic_axes={"input": {0: "N", 2: "H", 3: "W"}, "scores": {0: "N", 2: "H", 3: "W"}},
                      do_constant_folding=True)
    return net, state["channels"], plain_graph(buf.getvalue())


def plain_graph(onnx_bytes):
    """The exporter shares equal initializers through Identity nodes, which
    OpenCV cannot read: give every such output its own copy. Also checks that
    every Conv names its kernel_shape."""
    import onnx
    from onnx import numpy_helper
    model = onnx.load_from_string(onnx_bytes)
    graph = model.graph
    inits = {i.name: i for i in graph.initializer}
    keep = []
    for node in graph.node:
        if node.op_type == "Identity" and node.input[0] in inits:
            copy = numpy_helper.from_array(numpy_helper.to_array(inits[node.input[0]]), node.output[0])
            graph.initializer.append(copy)
            inits[copy.name] = copy
        else:
            keep.append(node)
    del graph.node[:]
    graph.node.extend(keep)
    for node in graph.node:
        if node.op_type in ("Conv", "ConvTranspose") and not any(a.name == "kernel_shape" for a in node.attribute):
            raise SystemExit(f"{node.name} has no kernel_shape")
    onnx.checker.check_model(model)
    ops = sorted({n.op_type for n in graph.node})
    print("operators:", ", ".join(ops))
    return model.SerializeToString()


def check_with_opencv(net, channels, onnx_bytes):
    try:
        import cv2
    except ImportError:
        print("python3-opencv missing: OpenCV check skipped")
        return
    cvnet = cv2.dnn.readNetFromONNX(np.frombuffer(onnx_bytes, dtype=np.uint8))
    rng = np.random.default_rng(5)
    for shape in [(2, channels, 96, 160), (1, channels, 416, 64)]:
        x = rng.random(shape, dtype=np.float32)
        cvnet.setInput(x)
        got = cvnet.forward()
        with torch.no_grad():
            want = net(torch.from_numpy(x)).numpy()
        err = float(np.abs(got - want).max()) / max(1.0, float(np.abs(want).max()))
        print(f"OpenCV vs torch {shape}: output {got.shape}, largest difference {err:.2e} of the largest score")
        if got.shape != want.shape or err > 2e-4:
            raise SystemExit("OpenCV disagrees with torch")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("normal")
    ap.add_argument("sparse")
    ap.add_argument("--onnx-dir", help="also write the plain ONNX files here (never committed)")
    ap.add_argument("--model-dir", default=os.path.join(ROOT, "model"), help="where the containers go")
    args = ap.parse_args()
    outputs = {}
    for name, path in (("normal", args.normal), ("sparse", args.sparse)):
        net, channels, onnx_bytes = to_onnx(path)
        check_with_opencv(net, channels, onnx_bytes)
        outputs[name] = (channels, onnx_bytes)
        if args.onnx_dir:
            os.makedirs(args.onnx_dir, exist_ok=True)
            with open(os.path.join(args.onnx_dir, f"{name}.onnx"), "wb") as f:
                f.write(onnx_bytes)
        print(f"{name}: {channels} input channel(s), {len(onnx_bytes)} bytes of ONNX")
    model_dir = args.model_dir
    channels, onnx_bytes = outputs["normal"]
    model_container.write_chunks(model_container.pack(onnx_bytes, channels, KEY), os.path.join(model_dir, "chunks"))
    channels, onnx_bytes = outputs["sparse"]
    with open(os.path.join(model_dir, "stratamodel_sparse.enc"), "wb") as f:
        f.write(model_container.pack(onnx_bytes, channels, KEY))


if __name__ == "__main__":
    main()
