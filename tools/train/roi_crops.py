"""The depth crops the network reads in the window, for training.

The window hands the network only the rows of its depth ROI boxes: after a
load they hold the automatic ROI (the tissue band of the volume's depth
profile widened by 3 % of the rows), and a user may set any rows. runModel
scales each B-scan of that crop by its own percentiles and puts MARGIN black
rows above and below it, then more black rows up to a multiple of 16 (the
network halves its input four times): background, not anatomy. The network
learns from B-scans prepared the same way: crops of the automatic ROI, tight
and random crops (shorter than 416 rows, cutting into the vitreous or the
choroid) and whole B-scans, scaled by their own percentiles, on a black canvas whose rows
outside the crop carry no loss.
"""

import numpy as np

MARGIN = 16  # the black rows runModel puts above and below a crop
BAND_FRACTION, MARGIN_FRACTION, MIN_MARGIN = 0.05, 0.03, 2  # DataProcessing::roi_of_depth_profile


def robust_grey(image, low=1.0, high=99.5):
    """The network's input scaling: the `low` and `high` percentiles of a
    B-scan to 0 and 1, clipped; runModel scales every frame of a crop so."""
    lo, hi = np.percentile(image, [low, high])
    if not hi > lo:
        return np.zeros_like(image, dtype=np.float32)
    return np.clip((image - lo) / (hi - lo), 0.0, 1.0).astype(np.float32)


def auto_roi(image):
    """Rows [top, bottom) of the tissue band of `image` (rows, A-scans) as
    the window's automatic ROI finds it: the row means smoothed over about
    1 % of the rows, the rows above the background by 5 % of the contrast,
    widened by 3 % of the rows; the whole depth when there is no band."""
    profile = image.mean(axis=1)
    rows = profile.size
    half = rows // 200
    if half:
        kernel = np.ones(2 * half + 1)
        profile = np.convolve(profile, kernel, "same") / np.convolve(np.ones(rows), kernel, "same")
    bg, peak = profile.min(), profile.max()
    if not peak > bg:
        return 0, rows
    band = np.nonzero(profile > bg + BAND_FRACTION * (peak - bg))[0]
    margin = max(MIN_MARGIN, int(round(MARGIN_FRACTION * rows)))
    return max(0, int(band[0]) - margin), min(rows, int(band[-1]) + 1 + margin)


def choose_rows(rng, image, first, last, most):
    """Crop rows [top, bottom) of a B-scan (rows, A-scans) whose known
    boundaries lie in rows [first, last], at most `most` rows tall: the
    automatic ROI (moved a little; the automatic ROI of a whole volume often
    starts just above the shallowest boundary), a tight crop a few rows
    around the boundaries, a random crop around the retina, or the whole
    depth."""
    rows = image.shape[0]
    pick = rng.random()
    if pick < 0.35:
        top, bottom = auto_roi(image)
        top = top + int(rng.integers(-6, 13))
        bottom = bottom + int(rng.integers(-6, 7))
    elif pick < 0.55:
        top = int(first) - int(rng.integers(1, 11))
        bottom = int(last) + int(rng.integers(3, 41))
    elif pick < 0.8:
        top = int(rng.integers(0, max(1, int(first) - 1)))
        # Now and then a crop that ends inside the choroid, as a user may set it.
        low_end = int(last) - 25 if rng.random() < 0.15 else int(last) + 3
        bottom = int(rng.integers(min(rows, max(low_end, top + 48)), rows + 1))
    else:
        top, bottom = 0, rows
    top = int(np.clip(top, 0, rows - 48))
    bottom = int(np.clip(bottom, top + 48, rows))
    if bottom - top > most:
        # Keep the retina: take the window of `most` rows that holds it, as
        # near the chosen top as it can be.
        top = int(np.clip(top, max(0, int(last) + 4 - most), max(0, min(int(first) - 2, rows - most))))
        top = min(top, rows - most)
        bottom = top + most
    return top, bottom


def place(stack, top, bottom, canvas_rows):
    """The crop rows [top, bottom) of `stack` (channels, rows, A-scans) as
    runModel gives them to the network: each channel scaled by its own
    percentiles, MARGIN black rows above, black below, `canvas_rows` tall.
    Also the canvas rows that hold the crop (bool, canvas_rows)."""
    channels, _, width = stack.shape
    height = bottom - top
    assert MARGIN + height + MARGIN <= canvas_rows
    x = np.zeros((channels, canvas_rows, width), dtype=np.float32)
    for c in range(channels):
        x[c, MARGIN:MARGIN + height] = robust_grey(stack[c, top:bottom])
    valid = np.zeros(canvas_rows, dtype=bool)
    valid[MARGIN:MARGIN + height] = True
    return x, valid


def cropped_batch(sample, rng, channels, batch, rows, width):
    """`batch` samples of a phantom recipe's make_sample, each cut to a depth
    crop and laid out as runModel gives it to the network, stacked:
    (x, y, curves, valid) with the curves in canvas rows and `valid` the
    canvas rows that hold the crop."""
    out = []
    for _ in range(batch):
        stack, soft, curves = sample(rng, channels, rows, width)
        centre = stack[stack.shape[0] // 2]
        top, bottom = choose_rows(rng, centre, curves.min(), curves.max(), rows - 2 * MARGIN)
        x, valid = place(stack, top, bottom, rows)
        y = np.zeros_like(soft)
        y[:, MARGIN:MARGIN + bottom - top] = soft[:, top:bottom]
        out.append((x, y, curves + (MARGIN - top), valid))
    return tuple(np.stack(part) for part in zip(*out))
