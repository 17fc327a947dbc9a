#pragma once
// The package's model utilities: the AI layer segmentation from model file
// to boundary curves.
//
//   loadDLModel        model container file -> model for create_onnx_session
//   validate_oct_volume  refuses volumes the model cannot segment
//   runModel           grey crop (frames, rows, A-scans) -> LayerPrediction
//   generateCurve      LayerPrediction -> boundary curves, label volume
//
// The network reads one B-scan at a time and scores 15 classes per pixel:
// class k lies below k boundaries (0 above PVD, 14 below CHOROID). Its
// 3-channel form reads a B-scan between its two neighbours (edge frames
// repeat), its 1-channel (sparse-scan) form the B-scan alone.

#include "qorvex/core/curveset.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/inference/inference.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace strataview {

inline constexpr int LAYER_CLASSES = 15;
inline constexpr int LAYER_BOUNDARIES = 14;
// The key the shipped model files are opened with.
inline constexpr char DEFAULT_MODEL_KEY[] = "5820";
// Fixed-point scale of LayerPrediction::level.
inline constexpr double LEVEL_SCALE = 4096.0;
// Black rows the network reads above and below a crop: the crop's edges are
// then never the network's, and what lies past them reads as background,
// not as more tissue (tools/train/roi_crops.py lays out its training crops
// the same way).
inline constexpr std::int64_t INPUT_MARGIN_ROWS = 16;

// Reads and decodes a model container into memory. Throws qorvex::HostError
// when the file is missing, cannot be read or is not a model for this key.
qorvex::InferenceModel loadDLModel(const QString& path, const QString& key = QString::fromLatin1(DEFAULT_MODEL_KEY));

// Throws qorvex::ValueError saying what is wrong ("<context>: ..." when a
// context is given) unless `volume` has three axes of at least 1 (16 rows),
// holds only finite values and has any contrast (a constant volume has no
// signal).
void validate_oct_volume(const qorvex::ArrayPtr& volume, const std::optional<QString>& context = std::nullopt);

// The model's answer for a whole crop, compact, both (frames, rows,
// A-scans): per A-scan the classes of the most likely labelling that keeps
// the layer order (classes never decrease with depth), and per pixel the
// expected class (sum of k times its probability) in fixed point.
struct LayerPrediction {
    qorvex::ArrayPtr classes;  // uint8, 0..14, non-decreasing down every A-scan
    qorvex::ArrayPtr level;    // uint16, expected class * LEVEL_SCALE
};

struct RunModelOptions {
    // Input channels the session expects (input_shape [none, none, C]); must
    // match the session.
    int channels = 3;
    // Asked between batches of frames; the run stops with
    // qorvex::HostError("cancelled") when it answers true.
    std::function<bool()> cancelled;
    // Frames done so far and all frames, after every batch.
    std::function<void(std::int64_t, std::int64_t)> progress;
};

// Runs the session on every B-scan of `crop` (frames, rows, A-scans; any
// element type and strides), in batches of frames. The network reads every
// B-scan scaled by its own 1st and 99.5th percentiles (to 0 and 1, clipped),
// so that any export's grey levels and a few bright pixels do not matter;
// non-finite pixels read as 0. The crop lies between black rows, so that
// the network never reads its edges as the image's or past them as tissue.
// Throws
// qorvex::HostError when the crop is not a non-empty volume, the channel
// count does not fit the session or the engine fails.
LayerPrediction runModel(const qorvex::InferenceSessionPtr& session, const qorvex::ArrayPtr& crop,
                         const RunModelOptions& options);

struct GeneratedCurves {
    qorvex::CurveSetPtr curves;  // 14 boundaries, frames x A-scans, float64
    qorvex::ArrayPtr labels;     // uint8 (frames, rows, A-scans) of the crop: boundaries at or above each pixel
    qorvex::ArrayPtr confidence; // float32 frames x A-scans: share of each A-scan's pixels the curves agree with
};

// Boundary curves from a prediction. In each B-scan, boundary k is the
// cheapest path across the A-scans (BoundaryPath: the expected classes put
// on the wrong side of it, moving at most a few rows between neighbouring
// A-scans, never above boundary k - 1); in each A-scan it lies just above
// the path's row t, placed within [t - 1, t] by the expected classes of rows
// t - 1 and t (the share of each beyond class k); with crisp scores it lies
// at t - 0.5, and at the last row when it lies below the crop. Each
// boundary then passes a running median of 5 A-scans, and boundaries are
// kept in depth order. The rows are those of the
// whole unflattened volume: crop row + top, minus flatten_offset[f, a] when
// is_flatten (an offset map in the crop's frames x A-scans grid, or null for
// 0), never below 0.
// The set also holds `permute`, the flip code of `flip` and
// `flatten_baseline`. Throws qorvex::ValueError for inconsistent arguments.
GeneratedCurves generateCurve(const LayerPrediction& prediction, const QString& permute, const QString& flip,
                              const qorvex::ArrayPtr& flatten_offset, std::optional<std::int64_t> flatten_baseline,
                              bool is_flatten, std::int64_t top);

}  // namespace strataview
