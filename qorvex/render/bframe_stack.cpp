/*
 * Builds the slow-scan image stack and its matching boundaries. Both swap the frame and A-scan
 * axes, so entry i of the stack and row i of every usable boundary belong to the same A-scan. The
 * images are a reordered view of new grey bytes, while the boundaries are copied value by value.
 */
#include "qorvex/render/bframe_stack.h"

#include <limits>

namespace qorvex::render {

ArrayPtr slowScanStack(const NdArray& volume, const Window& window) {
    if (volume.ndim() != 3) return nullptr;
    return grayVolume(volume, window)->transpose({2, 1, 0});
}

namespace {

bool anyAbove1(const std::vector<double>& v) {
    for (double x : v)
        if (x > 1.0) return true;
    return false;
}

// The flattening offset: a number, or the cells of a frames x A-scans array.
struct Offset {
    double number = 0.0;
    std::vector<double> cells;  // empty: the number
};

}  // namespace

std::vector<ArrayPtr> slowScanStackCurves(const CurveSet& set, const ArrayPtr& offset) {
    Offset off;
    if (offset) {
        // Only a single element that is not 2-D counts as a number; a 1 x 1 array takes the other
        // path and must match the boundary's shape.
        if (offset->size() == 1 && offset->ndim() != 2) off.number = offset->toVector<double>().front();
        else off.cells = offset->toVector<double>();
    }
    std::vector<ArrayPtr> out;
    out.reserve(set.curves.size());
    for (const auto& entry : set.curves) {
        const ArrayPtr& curve = entry.second;
        const bool usable = curve && curve->ndim() == 2;
        const std::int64_t frames = usable ? curve->dim(0) : 0, ascans = usable ? curve->dim(1) : 0;
        ArrayBuilder b(DType::Float64, {ascans, frames}, Buffer::Uninitialized{});
        double* p = b.data<double>();
        if (!usable) {
            out.push_back(std::move(b).finish());
            continue;
        }
        const std::vector<double> values = curve->toVector<double>();  // frames x A-scans, C order
        const bool shifted = anyAbove1(values);
        // Equal shapes are what make cells[i] below a valid index. The result matters only for a
        // shifted boundary, so an unset one keeps its values even when the offset does not fit.
        const bool fits = off.cells.empty() || (offset->ndim() == 2 && offset->shape() == curve->shape());
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t a = 0; a < ascans; ++a) {
                const std::size_t i = static_cast<std::size_t>(f * ascans + a);
                double v = values[i];
                if (shifted) v = fits ? v + (off.cells.empty() ? off.number : off.cells[i])
                                      : std::numeric_limits<double>::quiet_NaN();
                // Writes the transpose: with 2 frames and 3 A-scans, frame 1 at A-scan 0 is read
                // from index 3 and written to index 1.
                p[a * frames + f] = v;
            }
        out.push_back(std::move(b).finish());
    }
    return out;
}

}  // namespace qorvex::render
