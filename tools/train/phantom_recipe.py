"""Training phantoms for the layer-segmentation network: synthetic B-scans with
all fourteen boundaries known, drawn so that no single anatomy or look is
learned. Every sample draws afresh:

- the scale (a healthy macula's retina is 65-85 rows in a 496-row device scan,
  the project's own phantoms have it up to 330 rows) and its place in the
  window (dark vitreous above and below it, anywhere in the depth);
- every layer's thickness, and its reflectivity from one of three orders (a
  device-like one, the project phantom's, or a random one) with visible
  steps between neighbours;
- the hyaloid: detached (a thin bright membrane above a dark gap) or
  attached on the ILM as often;
- the choroid: thin or thick, a bright or dim Sattler layer over a dim
  Haller layer, dark vessel lumens of every size;
- the foveal pit, tilt, curvature and slow wobble;
- the look: speckle strength and grain, the noise floor, depth attenuation,
  lateral gain, vessel shadows, blur, saturation, and the export (linear
  uint16, or log-compressed to uint8 as devices write them), with black
  registration wedges at the top at times.

Boundaries are rendered with partial volumes and the targets are the soft
class maps, so the network can place boundaries between rows. Class k of a
pixel is the number of boundaries at or above it (0 above PVD, 14 below
CHOROID). Every sample is cut and scaled like the network's input in the
window (`roi_crops`).
"""

import numpy as np
from scipy import ndimage

import roi_crops

BOUNDARIES = 14
CLASSES = BOUNDARIES + 1
NAMES = ["PVD", "ILM", "NFLGCL", "GCLIPL", "IPLINL", "INLOPL", "OPLONL", "ELM", "EZ", "EZIZ", "IZRPE", "RPEBM",
         "SATHAL", "CHOROID"]

# Thickness in rows of a 496-row device scan (about 3.9 um per row) of the
# layer below each boundary; PVD's is the detached hyaloid's gap, CHOROID's
# is unused.
THICKNESS = np.array([20.0, 9.0, 11.0, 9.0, 8.0, 7.0, 20.0, 6.0, 3.5, 4.0, 4.5, 18.0, 40.0, 0.0])
# The share of each layer the foveal pit takes.
PIT_SHARE = np.array([0.0, 0.95, 0.95, 0.9, 0.9, 0.7, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
# Region reflectivities (regions 0..14): as a device shows them, and as the
# project's phantom generator draws them.
DEVICE = np.array([0.06, 0.08, 0.75, 0.42, 0.55, 0.22, 0.48, 0.18, 0.35, 0.85, 0.55, 0.92, 0.55, 0.32, 0.14])
PROJECT = np.array([0.04, 0.10, 0.80, 0.45, 0.62, 0.28, 0.55, 0.18, 0.38, 0.88, 0.50, 0.72, 0.97, 0.58, 0.22])
MIN_CONTRAST = 0.07


def _reflectivities(rng):
    pick = rng.random()
    if pick < 0.35:
        base = DEVICE
    elif pick < 0.85:
        base = PROJECT
    else:
        base = rng.uniform(0.05, 0.95, CLASSES)
        base[0] = rng.uniform(0.0, 0.1)
    refl = base * rng.uniform(0.7, 1.3, CLASSES) + rng.uniform(-0.1, 0.1, CLASSES)
    refl[0] = np.clip(refl[0], 0.0, 0.15)
    refl = np.clip(refl, 0.0, 1.0)
    for k in range(1, CLASSES):
        step = refl[k] - refl[k - 1]
        if abs(step) < MIN_CONTRAST:
            sign = np.sign(base[k] - base[k - 1]) or (1.0 if rng.random() < 0.5 else -1.0)
            refl[k] = refl[k - 1] + sign * MIN_CONTRAST * rng.uniform(1.0, 1.8)
    refl -= min(0.0, refl.min())
    return refl


def _geometry(rng, width):
    """Boundary rows (14, width) with the retina's top at row 0, and the
    shape parameters the neighbours share."""
    zoom = rng.uniform(0.7, 1.5) if rng.random() < 0.5 else rng.uniform(1.5, 4.0)
    a = np.arange(width, dtype=np.float64)
    full = max(float(width), rng.uniform(128.0, 1024.0))  # the patch is a window of a B-scan this wide
    x0 = rng.uniform(0.0, full - width)
    x = (a + x0 - full / 2) / (full / 2)
    thickness = THICKNESS * zoom * rng.uniform(0.6, 1.6, BOUNDARIES)
    thickness[11] *= rng.uniform(0.4, 2.0)  # Sattler: thin to thick
    thickness[12] *= rng.uniform(0.4, 2.5)  # Haller
    thickness[:-1] = np.maximum(thickness[:-1], 1.5)
    if rng.random() < 0.5:
        thickness[0] = 0.0  # the hyaloid lies on the ILM
    thickness[-1] = 0.0
    retina = thickness[1:11].sum()
    pit_depth = rng.uniform(0.2, 0.6) * retina if rng.random() < 0.7 else 0.0
    pit_centre = rng.uniform(-1.2, 1.2)
    pit_sigma = rng.uniform(0.08, 0.4)
    pit = np.exp(-((x - pit_centre) / pit_sigma) ** 2) if pit_depth > 0 else np.zeros_like(x)
    share = PIT_SHARE * pit_depth / max(1e-6, (thickness * PIT_SHARE).sum())
    tilt = rng.uniform(-0.3, 0.3) * (full / 2)
    tilt = np.clip(tilt, -60.0 * zoom, 60.0 * zoom)
    bowl = rng.uniform(-0.1, 0.5) * 40.0 * zoom
    wobble = rng.uniform(0, 2.0) * zoom * np.sin(rng.uniform(0.5, 6.0) * x + rng.uniform(0, 6.3))
    depth = tilt * x + bowl * x * x + wobble
    # The hyaloid wanders on its own when detached.
    gap = thickness[0] * (1.0 + 0.5 * np.sin(rng.uniform(0.5, 4.0) * x + rng.uniform(0, 6.3)))
    curves = np.empty((BOUNDARIES, width))
    for b in range(BOUNDARIES):
        curves[b] = depth
        local = gap if b == 0 else thickness[b] * (1.0 + 0.2 * np.sin(rng.uniform(0.5, 4.0) * x + rng.uniform(0, 6.3)))
        local = np.maximum(local - np.minimum(share[b] * thickness[b], local * 0.97) * pit, 0.0) if b else local
        depth = depth + local
    curves -= curves[0].min()
    return curves, zoom


def _coverage_below(curves, rows):
    """(14, rows, width) float32: the part of each pixel below each boundary;
    pixel r spans [r - 0.5, r + 0.5]."""
    r = np.arange(rows, dtype=np.float32)[None, :, None]
    cov = r + 0.5 - curves[:, None, :].astype(np.float32)
    return np.minimum(np.maximum(cov, 0.0, out=cov), 1.0, out=cov)


def soft_classes(cov):
    """(15, rows, width) class fractions of every pixel from the coverages."""
    upper = np.concatenate([np.ones_like(cov[:1]), cov], axis=0)
    lower = np.concatenate([cov, np.zeros_like(cov[:1])], axis=0)
    return np.maximum(upper - lower, 0.0)


def _blur(image, sigma_rows, sigma_cols):
    out = image
    for axis, sigma in ((0, sigma_rows), (1, sigma_cols)):
        if sigma >= 0.2:
            out = ndimage.gaussian_filter1d(out, sigma, axis=axis, mode="nearest")
    return out


def _speckle(rng, shape, look):
    speck = -np.log(np.maximum(rng.random(shape), 1e-12))
    if look["grain"] > 0:
        speck = _blur(speck, look["grain"], look["grain"] * 1.5)
        speck /= speck.mean()
    return (1.0 - look["speckle"]) + look["speckle"] * speck


def _render(rng, curves, rows, refl, look):
    cov = _coverage_below(curves, rows)
    width = curves.shape[1]
    image = refl[0] + np.tensordot(np.diff(refl).astype(np.float32), cov, axes=1).astype(np.float64)
    r = np.arange(rows, dtype=np.float64)[:, None]
    # Thin bright membranes: a detached hyaloid, the ELM.
    for b, strength in ((0, look["hyaloid"]), (7, look["elm"])):
        image += strength * np.exp(-0.5 * ((r - curves[b][None, :]) / 0.7) ** 2)
    # Choroidal vessel lumens: dark ellipses between Bruch's membrane and the sclera.
    for centre, half_w, depth_share, half_h, dark in look["lumens"]:
        cols = np.arange(width)
        top, bottom = curves[11], curves[13]
        cy = top + depth_share * (bottom - top)
        hh = half_h * (bottom - top) + 0.5
        d = ((cols[None, :] - centre) / half_w) ** 2 + ((r - cy[None, :]) / hh[None, :]) ** 2
        image *= 1.0 - dark * np.clip(1.5 - d, 0.0, 1.0) * ((r > top[None, :]) & (r < bottom[None, :]))
    image *= 1.0 + look["texture"] * np.sin(np.arange(width)[None, :] * look["tex_freq"] + look["tex_phase"])
    below = np.clip(r - curves[1][None, :], 0, None)
    image *= np.exp(-look["atten"] * below / 100.0)
    image *= look["gain"][None, :]
    for centre, half, strength in look["vessels"]:
        cols = np.abs(np.arange(width) - centre) <= half
        if cols.any():
            under = r >= (curves[2][cols] + 0.5 * (curves[4][cols] - curves[2][cols]))[None, :]
            image[:, cols] = np.where(under, image[:, cols] * strength, image[:, cols])
    image = _blur(image, look["blur_rows"], look["blur_cols"])
    image = image * _speckle(rng, image.shape, look) + np.abs(rng.normal(0.0, look["noise"], image.shape))
    return image, cov


def _look(rng, width, zoom):
    vessels = [(rng.uniform(0, width), rng.uniform(1.0, 6.0) * zoom, rng.uniform(0.2, 0.8))
               for _ in range(rng.integers(0, 4))]
    lumens = [(rng.uniform(0, width), rng.uniform(2.0, 12.0) * zoom, rng.uniform(0.2, 0.8), rng.uniform(0.1, 0.35),
               rng.uniform(0.3, 0.9)) for _ in range(rng.integers(0, 2 + int(width / 10)))]
    a = np.arange(width)
    gain = 1.0 + rng.uniform(0, 0.4) * np.sin(a * rng.uniform(0.005, 0.05) + rng.uniform(0, 6.3))
    return {
        "hyaloid": rng.uniform(0.0, 0.4),
        "elm": rng.uniform(0.0, 0.3) if rng.random() < 0.5 else 0.0,
        "lumens": lumens,
        "texture": rng.uniform(0.0, 0.15),
        "tex_freq": rng.uniform(0.02, 0.3),
        "tex_phase": rng.uniform(0, 6.3),
        "atten": rng.uniform(0.0, 1.2) / zoom,
        "gain": gain,
        "vessels": vessels,
        "blur_rows": rng.uniform(0.0, 1.2) if rng.random() < 0.5 else 0.0,
        "blur_cols": rng.uniform(0.0, 1.5) if rng.random() < 0.5 else 0.0,
        "grain": rng.uniform(0.5, 1.2) if rng.random() < 0.5 else 0.0,
        "speckle": rng.uniform(0.3, 1.0),
        "noise": rng.uniform(0.0, 0.06),
        "log": rng.random() < 0.5,
    }


def _export(rng, stack, look):
    """The volume as a device writes it: linear to uint16, or log-compressed
    to uint8; sometimes saturated, sometimes with black wedges at the top."""
    hi = np.percentile(stack, rng.uniform(99.0, 99.99)) * rng.uniform(0.8, 1.3)
    v = np.clip(stack / max(hi, 1e-6), 0.0, 1.0)
    if look["log"]:
        c = rng.uniform(30.0, 300.0)
        v = np.log1p(c * v) / np.log1p(c)
        v = np.round(v * 255.0)
    else:
        v = np.round(v * 65535.0)
    if rng.random() < 0.3:
        rows, width = v.shape[1:]
        edge = rng.uniform(0, rows * 0.3) + rng.uniform(-0.4, 0.4) * np.arange(width)
        v[:, np.arange(rows)[:, None] < edge[None, :]] = 0.0
    return v


def make_sample(rng, channels, rows=544, width=32):
    """One training sample: (channels, rows, width) B-scans as exported, the
    soft class target (15, rows, width) float32 and the boundary rows (14,
    width) of the centre B-scan. With 3 channels the outer two are the
    neighbouring B-scans of the same volume (shifted a little, their own
    speckle), or the B-scan itself repeated."""
    while True:
        curves, zoom = _geometry(rng, width)
        span = curves.max()
        if span < rows - 8:
            break
    top = rng.uniform(4.0, rows - 4.0 - span)
    curves = curves + top
    refl = _reflectivities(rng)
    look = _look(rng, width, zoom)
    centre, cov = _render(rng, curves, rows, refl, look)
    images = [centre]
    if channels == 3:
        if rng.random() < 0.25:
            images = [centre, centre, centre]
        else:
            step = rng.uniform(0.0, 2.0) * zoom
            neighbours = []
            for _ in range(2):
                shift = rng.normal(0.0, step + 0.3) + rng.normal(0.0, 0.01) * (np.arange(width) - width / 2)
                moved = np.clip(curves + shift[None, :], 0.5, rows - 1.5)
                neighbours.append(_render(rng, moved, rows, refl, look)[0])
            images = [neighbours[0], centre, neighbours[1]]
    return _export(rng, np.stack(images), look), soft_classes(cov), curves


def make_batch(rng, channels, batch, rows=544, width=32):
    return roi_crops.cropped_batch(make_sample, rng, channels, batch, rows, width)
