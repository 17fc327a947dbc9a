#!/usr/bin/python3
"""Trains the layer-segmentation network on synthetic B-scans and real
traced B-scans together:

    /usr/bin/python3 tools/train/train_model.py --channels 3 --minutes 40 --real ../shared/data/real-oct \
        --out build/train/normal.pt
    /usr/bin/python3 tools/train/train_model.py --channels 1 --minutes 40 --real ../shared/data/real-oct \
        --out build/train/sparse.pt

Every step sees a batch of phantoms (tools/train/phantom_recipe.py, and
tools/train/project_phantoms.py in the look of the project's own generator;
all fourteen boundaries known, soft class targets) and a batch of real B-scans
of the training subjects (tools/train/real_scans.py; only the traced
boundaries known, so each pixel's target is the interval of classes between
its traced neighbours, and the loss is minus the log of the probability of
that interval). The subjects named by --subjects are the only real ones the
network sees; judge it on the others.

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
import contextlib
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
import model_container  # noqa: E402
import phantom_recipe  # noqa: E402
import project_phantoms  # noqa: E402
import real_scans  # noqa: E402
import roi_crops  # noqa: E402

SEED = 20261217
VALIDATION_SEED = 77
PATCH_WIDTH = 32  # 544-row phantom patches, narrow: more B-scans per step for the same work
REAL_ROWS, REAL_WIDTH = 448, 64
TRAINING_SUBJECTS = "subject01,subject02,subject03,subject04,subject05"


class Batches(torch.utils.data.IterableDataset):
    def __init__(self, args, seed):
        self.args, self.seed = args, seed

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        rng = np.random.default_rng([self.seed, info.id if info else 0])
        a = self.args
        scans = real_scans.load(a.real, a.subjects.split(","))
        while True:
            x, y, _, valid = phantom_recipe.make_batch(rng, a.channels, a.batch, width=PATCH_WIDTH)
            if a.project_batch:
                px, py, _, pvalid = project_phantoms.make_batch(rng, a.channels, a.project_batch, width=PATCH_WIDTH)
                x, y, valid = np.concatenate([x, px]), np.concatenate([y, py]), np.concatenate([valid, pvalid])
            rx, lo, hi = real_scans.make_batch(rng, scans, a.channels, a.real_batch, REAL_ROWS, REAL_WIDTH)
            yield (torch.from_numpy(x).contiguous(memory_format=torch.channels_last),
                   torch.from_numpy(y).contiguous(memory_format=torch.channels_last),
                   torch.from_numpy(valid),
                   torch.from_numpy(rx).contiguous(memory_format=torch.channels_last),
                   torch.from_numpy(lo), torch.from_numpy(hi))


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
    """Mean error per boundary on crops of phantoms, over the boundaries the
    crop holds."""
    net.eval()
    errs = []
    with torch.no_grad():
        for x, curves, valid in val:
            rows = boundary_rows(net(torch.from_numpy(x)))
            inside = (curves >= valid.argmax(axis=1)[:, None, None]) & (curves < valid.sum(axis=1)[:, None, None] + roi_crops.MARGIN)
            errs.append(np.where(inside, np.abs(rows - curves), 0).sum(axis=(0, 2)) / np.maximum(inside.sum(axis=(0, 2)), 1))
    net.train()
    return np.mean(errs, axis=0)


def validate_real(net, x, lo, hi):
    """The share of pixels of real training B-scans whose most likely class
    lies outside their interval."""
    net.eval()
    with torch.no_grad():
        k = net(torch.from_numpy(x)).argmax(dim=1).numpy()
    net.train()
    return float(((k < lo) | (k > hi)).mean())


def loss_fn(scores, target, valid):
    """Cross-entropy against the soft class maps, plus the distance between
    the expected class and its target, which places the boundaries; over the
    rows of the crop (`valid`, batch x rows) only."""
    weight = valid.to(scores.dtype)[:, :, None] / (valid.sum() * scores.shape[3])
    ce = (F.cross_entropy(scores, target, reduction="none") * weight).sum()
    k = torch.arange(layer_net.CLASSES, dtype=scores.dtype).view(1, -1, 1, 1)
    expected = F.conv2d(torch.softmax(scores, dim=1), k)
    wanted = F.conv2d(target, k)
    return ce + 0.2 * ((expected - wanted).abs()[:, 0] * weight).sum()


def interval_loss(scores, lo, hi):
    """Minus the log of the probability that a pixel's class lies in [lo, hi]."""
    k = torch.arange(layer_net.CLASSES).view(1, -1, 1, 1)
    inside = (k >= lo.unsqueeze(1)) & (k <= hi.unsqueeze(1))
    allowed = torch.logsumexp(scores.masked_fill(~inside, -1e4), dim=1)
    return (torch.logsumexp(scores, dim=1) - allowed).mean()


def train(rank, args):
    world = args.processes
    torch.set_num_threads(args.threads)
    if world > 1:
        dist.init_process_group("gloo", init_method=f"tcp://127.0.0.1:{args.port}", rank=rank, world_size=world)
    torch.manual_seed(SEED + args.channels)  # the same initial weights in every process
    net = layer_net.LayerNet(args.channels)
    if args.start:
        # Fine-tuning a shipped network: its batch normalisation is folded
        # into the convolutions, so it trains without.
        layer_net.fold_batch_norm(net)
        net.load_state_dict(model_container.read_weights(args.start, args.channels))
        net.train()
    net = net.to(memory_format=torch.channels_last)
    model = torch.nn.parallel.DistributedDataParallel(net) if world > 1 else net
    lead = rank == 0
    if lead:
        print(f"parameters: {sum(p.numel() for p in net.parameters())}, processes: {world}", flush=True)

    vrng = np.random.default_rng(VALIDATION_SEED)
    val = []
    for recipe in (phantom_recipe, project_phantoms):
        x, _, c, valid = recipe.make_batch(vrng, args.channels, 8, width=64)
        val.append((x, c, valid))
    real_val = real_scans.make_batch(vrng, real_scans.load(args.real, args.subjects.split(",")), args.channels, 8,
                                     REAL_ROWS, REAL_WIDTH)

    data_seed = SEED + args.channels + 1000 * rank
    loader = torch.utils.data.DataLoader(Batches(args, data_seed), batch_size=None,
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
        torch.save({"model": net.state_dict(), "channels": args.channels, "step": step,
                    "subjects": args.subjects, "folded": bool(args.start)}, args.out)

    for x, y, valid, rx, lo, hi in loader:
        # The lead's clock drives every process, so they all stop at one step.
        clock[0] = time.monotonic() - start
        if world > 1:
            dist.broadcast(clock, 0)
        elapsed = float(clock[0])
        if elapsed >= budget:
            break
        frac = elapsed / budget
        warm = min(1.0, (step + 1) / 100)
        lr = args.lr * warm * (0.01 + 0.99 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr
        opt.zero_grad()
        # Two passes (the patches differ in size); the processes average the
        # gradients once, after the second.
        with model.no_sync() if world > 1 else contextlib.nullcontext():
            phantom_loss = loss_fn(model(x), y, valid)
            phantom_loss.backward()
        real_loss = args.real_weight * interval_loss(model(rx), lo, hi)
        real_loss.backward()
        loss = phantom_loss.detach() + real_loss.detach()
        opt.step()
        running = 0.98 * running + 0.02 * loss.item() if step else loss.item()
        step += 1
        if lead and step % 100 == 0:
            mae = validate(net, val)
            outside = validate_real(net, *real_val)
            print(f"step {step} {elapsed / 60:.1f} min lr {lr:.2e} loss {running:.4f} "
                  f"phantom MAE mean {mae.mean():.3f} worst {mae.max():.3f} real outside {outside:.4f}", flush=True)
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
    ap.add_argument("--real", required=True, help="folder of traced real B-scans (.npz)")
    ap.add_argument("--subjects", default=TRAINING_SUBJECTS, help="the files of --real to train on (stems)")
    ap.add_argument("--batch", type=int, default=4, help="phantom patches per process and step")
    ap.add_argument("--project-batch", type=int, default=4,
                    help="phantoms in the project generator's look per process and step")
    ap.add_argument("--real-batch", type=int, default=4, help="real B-scan patches per process and step")
    ap.add_argument("--real-weight", type=float, default=1.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--start", help="a model container (.enc, or the chunks' .meta.json) to fine-tune")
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
