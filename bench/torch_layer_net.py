"""Times the layer-segmentation network in torch on a crop of the given size,
as the reference for bench_inference: the architecture of
tools/train/layer_net.py with its batch normalisation folded into the
convolutions, as exported (weights do not change the time), the same batches of
frames as runModel, every core. Prints the best wall time in seconds of two
runs, or -1 when torch is not installed.

    torch_layer_net.py CHANNELS FRAMES ROWS ASCANS
"""
import os
import sys
import time

try:
    import torch
except ImportError:
    print(-1)
    sys.exit(0)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "train"))
import layer_net  # noqa: E402


def main():
    channels, frames, rows, ascans = (int(v) for v in sys.argv[1:5])
    torch.set_num_threads(os.cpu_count())
    net = layer_net.fold_batch_norm(layer_net.LayerNet(channels))  # as exported
    pad = lambda v: (v + 15) // 16 * 16  # noqa: E731
    h, w = pad(rows), pad(ascans)
    batch = max(1, min(frames, (1 << 18) // (h * w)))
    crop = torch.rand(frames, h, w)
    best = float("inf")
    with torch.no_grad():
        for _ in range(2):
            start = time.perf_counter()
            for f0 in range(0, frames, batch):
                n = min(batch, frames - f0)
                idx = torch.arange(f0, f0 + n)
                if channels == 3:
                    x = torch.stack([crop[(idx - 1).clamp(0, frames - 1)], crop[idx], crop[(idx + 1).clamp(max=frames - 1)]], 1)
                else:
                    x = crop[idx].unsqueeze(1)
                scores = net(x)
                prob = torch.softmax(scores, 1)
                prob.argmax(1)
                (prob * torch.arange(15.0).view(1, -1, 1, 1)).sum(1)
            best = min(best, time.perf_counter() - start)
    print(best)


main()
