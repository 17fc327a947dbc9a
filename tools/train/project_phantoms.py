"""Phantoms in the look of the project's own generator (tools/phantom): the
retina filling most of the depth, a detached hyaloid, a thin bright layer
below Bruch's membrane, the generator's reflectivity order, with thickness,
tilt, curvature, speckle and noise drawn at random around it. Training mixes
them with the varied anatomy of phantom_recipe.py and the real B-scans, so
that the networks keep reading this look as well as a device's.

Boundaries are rendered with partial volumes and the targets are the soft
class maps. Class k of a pixel is the number of boundaries at or above it.
Every sample is cut and scaled like the network's input (`roi_crops`).
"""

import numpy as np

import phantom_recipe
import roi_crops

BOUNDARIES = 14
CLASSES = BOUNDARIES + 1

# tools/phantom's layer thickness (fraction of the rows) below each boundary,
# the share of each layer the foveal pit takes, and the region reflectivities.
THICKNESS = np.array([0.030, 0.040, 0.035, 0.035, 0.030, 0.025, 0.070,
                      0.015, 0.012, 0.012, 0.020, 0.008, 0.060, 0.000])
PIT_SHARE = np.array([0.0, 0.9, 0.9, 0.9, 0.8, 0.6, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
REFLECTIVITY = np.array([0.04, 0.10, 0.80, 0.45, 0.62, 0.28, 0.55, 0.18,
                         0.38, 0.88, 0.50, 0.72, 0.97, 0.58, 0.22])
MIN_CONTRAST = 0.08


def _reflectivities(rng):
    refl = REFLECTIVITY * rng.uniform(0.75, 1.25, CLASSES) + rng.uniform(-0.08, 0.08, CLASSES)
    refl = np.clip(refl, 0.02, 1.0)
    # Neighbouring regions keep a visible step in the phantom's direction.
    for k in range(1, CLASSES):
        sign = 1.0 if REFLECTIVITY[k] >= REFLECTIVITY[k - 1] else -1.0
        if sign * (refl[k] - refl[k - 1]) < MIN_CONTRAST:
            refl[k] = refl[k - 1] + sign * MIN_CONTRAST * rng.uniform(1.0, 1.6)
    lo = refl.min()
    if lo < 0.02:
        refl += 0.02 - lo
    return refl


def _boundaries(rng, rows, width, scale, shift=0.0):
    """Boundary rows (14, width) of one B-scan, `rows` tall, in a retina scaled
    like a volume of `scale` rows, and the part of them the foveal pit makes
    (14, width): a B-scan further from the pit's centre has less of it."""
    a = np.arange(width, dtype=np.float64)
    full = max(float(width), rng.uniform(96.0, 1024.0))  # the patch is a window of a B-scan of so many A-scans
    x0 = rng.uniform(0.0, full - width)
    x = (a + x0 - full / 2) / (full / 2)
    thickness = THICKNESS * scale * rng.uniform(0.7, 1.4, BOUNDARIES)
    thickness[:-1] = np.maximum(thickness[:-1], 2.0)
    thickness[-1] = 0.0
    pit_depth = rng.uniform(0.0, 0.10) * scale if rng.random() < 0.7 else 0.0
    pit_centre = rng.uniform(-1.2, 1.2)
    pit_sigma = rng.uniform(0.15, 0.45)
    pit = np.exp(-((x - pit_centre) / pit_sigma) ** 2) * (pit_depth > 0)
    tilt = rng.uniform(-0.25, 0.25) * scale
    bowl = rng.uniform(-0.02, 0.08) * scale
    wobble = rng.uniform(0, 0.012) * scale * np.sin(rng.uniform(0.5, 6.0) * x + rng.uniform(0, 6.3))
    depth = tilt * x + bowl * x * x + wobble + shift
    # Slow thickness changes along the B-scan.
    ripple = [1.0 + 0.15 * np.sin(rng.uniform(0.5, 4.0) * x + rng.uniform(0, 6.3)) for _ in range(BOUNDARIES)]
    curves = np.empty((BOUNDARIES, width))
    pit_part = np.zeros((BOUNDARIES, width))
    lowered = np.zeros(width)
    for b in range(BOUNDARIES):
        curves[b] = depth
        pit_part[b] = lowered
        if b == 0:
            depth = depth + pit_depth * pit
            lowered = lowered + pit_depth * pit
        depth = depth + thickness[b] * (1.0 - PIT_SHARE[b] * pit) * ripple[b]
        lowered = lowered - thickness[b] * PIT_SHARE[b] * pit * ripple[b]
    curves -= curves.min()
    return curves, pit_part


def _coverage_below(curves, rows):
    """(14, rows, width): the part of each pixel below each boundary; pixel r
    spans [r - 0.5, r + 0.5]."""
    r = np.arange(rows, dtype=np.float64)[None, :, None]
    return np.clip(r + 0.5 - curves[:, None, :], 0.0, 1.0)


def _soft_classes(cov):
    """(15, rows, width) class fractions from the coverages (boundaries in
    depth order, so the coverages decrease with the boundary index)."""
    ones = np.ones_like(cov[:1])
    zeros = np.zeros_like(cov[:1])
    upper = np.concatenate([ones, cov], axis=0)
    lower = np.concatenate([cov, zeros], axis=0)
    return np.clip(upper - lower, 0.0, 1.0)


def _speckle(rng, shape, strength):
    u = rng.random(shape)
    speck = -np.log(np.maximum(u, 1e-12))
    if rng.random() < 0.5:
        # Coarser grain: average a few neighbours.
        k = rng.integers(2, 4)
        speck = (speck + np.roll(speck, 1, axis=0) + (np.roll(speck, 1, axis=1) if k > 2 else speck)) / 3.0
        speck /= speck.mean()
    return (1.0 - strength) + strength * speck


def _render(rng, curves, rows, refl, look):
    cov = _coverage_below(curves, rows)
    soft = _soft_classes(cov)
    width = curves.shape[1]
    image = np.tensordot(refl, soft, axes=1)
    # Texture inside the layers: slow variation of each region's brightness.
    image *= 1.0 + look["texture"] * np.sin(np.arange(width)[None, :] * look["tex_freq"] + look["tex_phase"])
    # Depth attenuation below the ILM and lateral gain.
    r = np.arange(rows)[:, None]
    below = np.clip(r - curves[1][None, :], 0, None)
    image *= np.exp(-look["atten"] * below / rows)
    image *= look["gain"][None, :]
    # Vessel shadows: a bright vessel wall in the inner retina, dark below it.
    for centre, half, depth_share, strength in look["vessels"]:
        cols = np.abs(np.arange(width) - centre) <= half
        if not cols.any():
            continue
        top = curves[2][cols] + depth_share * (curves[5][cols] - curves[2][cols])
        under = r >= top[None, :]
        image[:, cols] = np.where(under, image[:, cols] * strength, image[:, cols])
    image *= _speckle(rng, image.shape, look["speckle"])
    image += rng.normal(0.0, look["noise"], image.shape)
    return image, soft


def _look(rng, width):
    vessels = []
    for _ in range(rng.integers(0, 4)):
        vessels.append((rng.uniform(0, width), rng.uniform(1.0, 8.0), rng.uniform(0.0, 0.6), rng.uniform(0.25, 0.8)))
    a = np.arange(width)
    gain = 1.0 + rng.uniform(0, 0.3) * np.sin(a * rng.uniform(0.005, 0.05) + rng.uniform(0, 6.3))
    return {
        "texture": rng.uniform(0.0, 0.15),
        "tex_freq": rng.uniform(0.02, 0.3),
        "tex_phase": rng.uniform(0, 6.3),
        "atten": rng.uniform(0.0, 1.5),
        "gain": gain,
        "vessels": vessels,
        "speckle": rng.uniform(0.25, 0.9),
        "noise": rng.uniform(0.0, 0.05),
    }


def make_sample(rng, channels, rows=544, width=32):
    """One training sample: (channels, rows, width) B-scans as rendered, the
    soft class target (15, rows, width) float32 and the boundary rows (14,
    width) of the centre B-scan. With 3 channels the outer two are the
    neighbouring B-scans of the same volume (shifted a little, their own
    speckle); the network reads the centre one."""
    while True:
        scale = rng.uniform(300.0, 1150.0)
        curves, pit_part = _boundaries(rng, rows, width, scale)
        span = curves.max()
        if span < rows - 24:
            break
    top = rng.uniform(8.0, rows - 12.0 - span)
    curves = curves + top
    refl = _reflectivities(rng)
    look = _look(rng, width)
    centre, soft = _render(rng, curves, rows, refl, look)
    images = [centre]
    if channels == 3:
        neighbours = []
        step = rng.uniform(0.0, 0.008) * scale  # how far the retina moves between B-scans
        for _ in range(2):
            if rng.random() < 0.1:
                # The first and last B-scans of a volume are their own neighbours.
                neighbours.append(centre)
                continue
            shift = rng.normal(0.0, step + 0.5) + rng.normal(0.0, 0.01) * (np.arange(width) - width / 2)
            moved = curves + shift[None, :]
            if rng.random() < 0.4:
                # A volume of few B-scans: the neighbour lies further from the
                # pit's centre (or nearer), so it holds more or less of the pit.
                moved = moved + pit_part * (rng.uniform(0.0, 1.3) - 1.0)
            moved = np.clip(np.sort(moved, axis=0), 1.0, rows - 2.0)
            img, _ = _render(rng, moved, rows, refl, look)
            neighbours.append(img)
        images = [neighbours[0], centre, neighbours[1]]
    stack = np.clip(np.stack(images), 0.0, None)
    if rng.random() < 0.3:
        stack = stack ** rng.uniform(0.6, 1.5)
    return stack, soft.astype(np.float32), curves


def make_batch(rng, channels, batch, rows=544, width=32):
    return roi_crops.cropped_batch(make_sample, rng, channels, batch, rows, width)
