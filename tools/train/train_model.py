#!/usr/bin/python3
"""Trains the layer-segmentation network on synthetic B-scans.

    nice -n 10 /usr/bin/python3 tools/train/train_model.py --channels 3 --minutes 78 --out build/train/normal.pt
    nice -n 10 /usr/bin/python3 tools/train/train_model.py --channels 1 --minutes 78 --out build/train/sparse.pt

(tools/train/run_training.sh runs both and the export.) With --processes N
the run is data-parallel: N processes of one torch thread each, averaging
their gradients (gloo, on loopback). On a busy machine that goes much further
than one process with N threads, whose threads mostly wait for each other.

Reproducible: a fixed seed drives the data (tools/train/phantom_recipe.py)
and the weights; the schedule follows the time budget, so the number of steps
depends on the machine. CPU only.
Then tools/train/export_model.py writes the ONNX files and the model
containers.
"""

import argparse
import math
import os
import sys
import time

import numpy as np
import torch
import torch.distributed as dist
import torch.multiprocessing as mp
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_net  # noqa: E402
import phantom_recipe  # noqa: E402

SEED = 20261217
VALIDATION_SEED = 77
PATCH_WIDTH = 32  # 576-row patches, narrow: more B-scans per step for the same work


class Batches(torch.utils.data.IterableDataset):
    def __init__(self, channels, batch, seed):
        self.channels, self.batch, self.seed = channels, batch, seed

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        rng = np.random.default_rng([self.seed, info.id if info else 0])
        while True:
            x, y, _ = phantom_recipe.make_batch(rng, self.channels, self.batch, width=PATCH_WIDTH)
            yield (torch.from_numpy(x).contiguous(memory_format=torch.channels_last),
                   torch.from_numpy(y).contiguous(memory_format=torch.channels_last))


def boundary_rows(scores):
    """Boundary rows (N, 14, W) where the expected class crosses k + 0.5,
    interpolated between rows; the rule the C++ reader follows."""
    prob = torch.softmax(scores, dim=1)
    k = torch.arange(layer_net.CLASSES, dtype=prob.dtype).view(1, -1, 1, 1)
    e = (prob * k).sum(dim=1).numpy()  # N, H, W
    n, h, w = e.shape
    out = np.zeros((n, phantom_recipe.BOUNDARIES, w))
    for b in range(phantom_recipe.BOUNDARIES):
        level = b + 0.5
        above = e > level
        first = np.where(above.any(axis=1), above.argmax(axis=1), h - 1)  # N, W
        prev = np.clip(first - 1, 0, h - 1)
        e0 = np.take_along_axis(e, prev[:, None, :], 1)[:, 0]
        e1 = np.take_along_axis(e, first[:, None, :], 1)[:, 0]
        frac = np.where(e1 > e0, (level - e0) / np.maximum(e1 - e0, 1e-6), 0.5)
        out[:, b] = prev + np.clip(frac, 0.0, 1.0)
    return out


def validate(net, val):
    net.eval()
    errs = []
    with torch.no_grad():
        for x, curves in val:
            rows = boundary_rows(net(torch.from_numpy(x)))
            errs.append(np.abs(rows - curves).mean(axis=(0, 2)))
    net.train()
    return np.mean(errs, axis=0)


def loss_fn(scores, target):
    """Cross-entropy against the soft class maps, plus the distance between
    the expected class and its target, which places the boundaries."""
    ce = F.cross_entropy(scores, target)
    k = torch.arange(layer_net.CLASSES, dtype=scores.dtype).view(1, -1, 1, 1)
    expected = F.conv2d(torch.softmax(scores, dim=1), k)
    wanted = F.conv2d(target, k)
    return ce + 0.2 * (expected - wanted).abs().mean()


def train(rank, args):
    world = args.processes
    torch.set_num_threads(args.threads)
    if world > 1:
        dist.init_process_group("gloo", init_method=f"tcp://127.0.0.1:{args.port}", rank=rank, world_size=world)
    torch.manual_seed(SEED + args.channels)  # the same initial weights in every process
    net = layer_net.LayerNet(args.channels)
    net = net.to(memory_format=torch.channels_last)
    model = torch.nn.parallel.DistributedDataParallel(net) if world > 1 else net
    lead = rank == 0
    if lead:
        print(f"parameters: {sum(p.numel() for p in net.parameters())}, processes: {world}", flush=True)

    vrng = np.random.default_rng(VALIDATION_SEED)
    val = []
    for _ in range(2):
        x, _, c = phantom_recipe.make_batch(vrng, args.channels, 8, width=64)
        val.append((x, c))

    data_seed = SEED + args.channels + 1000 * rank
    loader = torch.utils.data.DataLoader(Batches(args.channels, args.batch, data_seed), batch_size=None,
                                         num_workers=args.workers, prefetch_factor=4, persistent_workers=True)
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    budget = args.minutes * 60.0
    start = time.monotonic()
    clock = torch.zeros(1, dtype=torch.float64)
    step = 0
    running = 0.0
    if lead:
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)

    def save():
        torch.save({"model": net.state_dict(), "channels": args.channels, "step": step}, args.out)

    for x, y in loader:
        # The lead's clock drives every process, so they all stop at one step.
        clock[0] = time.monotonic() - start
        if world > 1:
            dist.broadcast(clock, 0)
        elapsed = float(clock[0])
        if elapsed >= budget:
            break
        frac = elapsed / budget
        warm = min(1.0, (step + 1) / 200)
        lr = args.lr * warm * (0.01 + 0.99 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr
        loss = loss_fn(model(x), y)
        opt.zero_grad()
        loss.backward()
        opt.step()
        running = 0.98 * running + 0.02 * loss.item() if step else loss.item()
        step += 1
        if lead and step % 100 == 0:
            mae = validate(net, val)
            print(f"step {step} {elapsed / 60:.1f} min lr {lr:.2e} loss {running:.4f} "
                  f"val MAE mean {mae.mean():.3f} worst {mae.max():.3f}", flush=True)
            save()
    if lead:
        mae = validate(net, val)
        print(f"steps {step}; final per-boundary MAE " + " ".join(f"{v:.2f}" for v in mae), flush=True)
        save()
    if world > 1:
        dist.destroy_process_group()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--channels", type=int, choices=(1, 3), required=True)
    ap.add_argument("--minutes", type=float, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--batch", type=int, default=8, help="B-scan patches per process and step")
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--processes", type=int, default=1, help="data-parallel training processes")
    ap.add_argument("--port", type=int, default=29500, help="loopback port of the processes' rendezvous")
    # One thread per process: on a busy machine torch's threads spend most of
    # their time waiting for each other.
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--workers", type=int, default=1, help="processes making the training data, per process")
    args = ap.parse_args()
    if args.processes > 1:
        mp.spawn(train, args=(args,), nprocs=args.processes)
    else:
        train(0, args)


if __name__ == "__main__":
    main()
