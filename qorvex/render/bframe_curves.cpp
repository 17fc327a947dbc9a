/*
 * Cuts one line out of each boundary of a curve set as doubles: along a frame row in frameCurves,
 * across the frames at one A-scan in slowScanCurves. Curves with values above 1 get the offset
 * added, the others pass unchanged. Both functions append one entry per boundary, empty when it
 * cannot be cut, with the reason in `skipped`, so positions in the result match set.curves.
 */
#include "qorvex/render/bframe_curves.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qorvex::render {

namespace {

// n elements `stride` apart, from element `start` of a 2-D array, as doubles.
QVector<double> gather(const NdArray& a, std::int64_t start, std::int64_t stride, std::int64_t n) {
    QVector<double> out(static_cast<qsizetype>(n));
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // Strides count elements, not bytes. In a contiguous 5 x 100 array, row 2 is start 200,
        // stride 1, n 100, and column 7 is start 7, stride 100, n 5. Nothing is range-checked
        // here; callers do that first.
        const T* p = a.origin<T>() + start;
        for (std::int64_t i = 0; i < n; ++i) out[static_cast<qsizetype>(i)] = static_cast<double>(p[i * stride]);
    });
    return out;
}

// Exactly 1.0 does not count, nor does NaN, which compares false.
bool anyAbove1(const QVector<double>& v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x > 1.0; });
}

// Whether any element of `a`, as a double, passes `test`.
template <class Test> bool anyElement(const NdArray& a, const Test& test) {
    bool found = false;
    visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        forEachRun<T>(a, [&](const T* p, std::int64_t stride, std::int64_t n) {
            // With `found` in the condition, the runs left after a hit end at once.
            for (std::int64_t i = 0; i < n && !found; ++i) found = test(static_cast<double>(p[i * stride]));
        });
    });
    return found;
}

bool anyAbove1(const NdArray& a) {
    return anyElement(a, [](double x) { return x > 1.0; });
}

// The offset as a number, when it is one (null counts as 0).
std::optional<double> scalarOffset(const ArrayPtr& offset) {
    if (!offset) return 0.0;
    // A 1 x 1 offset with two dimensions is not taken as a number; it has to match the curve's
    // shape like any other matrix.
    if (offset->size() == 1 && offset->ndim() != 2) return offset->toVector<double>().front();
    return std::nullopt;
}

void addNumber(QVector<double>& curve, double number) {
    if (number != 0.0)
        for (double& x : curve) x += number;
}

// Adds row `row` of the offset (or the number) to a frame row.
void addRowOffset(QVector<double>& curve, const ArrayPtr& offset, std::int64_t row) {
    if (const auto s = scalarOffset(offset)) return addNumber(curve, *s);
    // offsetFits has made sure that the offset has the curve's shape, so this row holds
    // curve.size() elements.
    const QVector<double> o = gather(*offset, row * offset->strides()[0], offset->strides()[1], curve.size());
    for (qsizetype i = 0; i < curve.size(); ++i) curve[i] += o[i];
}

// Adds column `ascan` of the offset (or the number) to a slow-scan column.
void addColumnOffset(QVector<double>& curve, const ArrayPtr& offset, std::int64_t ascan) {
    if (const auto s = scalarOffset(offset)) return addNumber(curve, *s);
    const QVector<double> o = gather(*offset, ascan * offset->strides()[1], offset->strides()[0], curve.size());
    for (qsizetype i = 0; i < curve.size(); ++i) curve[i] += o[i];
}

bool offsetFits(const ArrayPtr& offset, const NdArray& curve) {
    // A null offset counts as the number 0 and settles the first test, so the dereference after it
    // never meets null.
    return scalarOffset(offset).has_value() || (offset->ndim() == 2 && offset->shape() == curve.shape());
}

}  // namespace

// Missing curves count as zero, so an empty set is a zero set. NaN differs from 0 and makes the
// answer false.
bool isZeroSet(const CurveSet& set) {
    // The boundaries of a zero set share one array: each array is read once.
    std::vector<const NdArray*> seen;
    for (const auto& entry : set.curves) {
        const NdArray* curve = entry.second.get();
        if (!curve || curve->knownZeros() || std::find(seen.begin(), seen.end(), curve) != seen.end()) continue;
        seen.push_back(curve);
        if (anyElement(*curve, [](double x) { return x != 0.0; })) return false;
    }
    return true;
}

// Clamps a frame to the rows of the first curve: with 5 rows, frame 7 gives 4 and frame -2 gives
// 0; with a single row, all frames share row 0. Without a usable first curve only the lower bound
// applies.
std::int64_t curveFrameIndex(const CurveSet* set, std::int64_t frameIndex) {
    std::int64_t index = frameIndex;
    if (set && !set->curves.empty()) {
        const ArrayPtr& first = set->curves.front().second;
        if (first && first->ndim() >= 1 && first->dim(0) > 0) index = std::min(index, first->dim(0) - 1);
    }
    return std::max<std::int64_t>(index, 0);
}

BFrameCurves frameCurves(const CurveSet& set, std::int64_t row, const ArrayPtr& offset, OffsetTest test) {
    BFrameCurves out;
    out.curves.reserve(static_cast<qsizetype>(set.curves.size()));
    for (const auto& [name, curve] : set.curves) {
        if (!curve || curve->ndim() != 2 || row < 0 || row >= curve->dim(0)) {
            out.curves.append(QVector<double>{});
            out.skipped.append(QStringLiteral("%1 (no row %2)").arg(name).arg(row));
            continue;
        }
        const std::int64_t cols = curve->dim(1);
        QVector<double> values = gather(*curve, row * curve->strides()[0], curve->strides()[1], cols);
        // The two tests can disagree: a row of values up to 0.9, in a curve that reaches 300
        // elsewhere, stays as it is under OffsetTest::Row but is shifted otherwise.
        const bool shifted = test == OffsetTest::Row ? anyAbove1(values) : anyAbove1(*curve);
        if (shifted) {
            // The fit matters only for curves that need the offset; the others are kept even when
            // it has the wrong shape.
            if (!offsetFits(offset, *curve)) {
                out.curves.append(QVector<double>{});
                out.skipped.append(QStringLiteral("%1 (offset does not fit)").arg(name));
                continue;
            }
            addRowOffset(values, offset, row);
        }
        out.curves.append(std::move(values));
    }
    return out;
}

BFrameCurves slowScanCurves(const CurveSet& set, std::int64_t ascan, const ArrayPtr& offset) {
    BFrameCurves out;
    out.curves.reserve(static_cast<qsizetype>(set.curves.size()));
    for (const auto& [name, curve] : set.curves) {
        if (!curve || curve->ndim() != 2 || ascan < 0 || ascan >= curve->dim(1)) {
            out.curves.append(QVector<double>{});
            out.skipped.append(QStringLiteral("%1 (no A-scan %2)").arg(name).arg(ascan));
            continue;
        }
        // The strides swap roles compared with frameCurves: the column picks the start, and each
        // step moves on by one frame.
        QVector<double> values = gather(*curve, ascan * curve->strides()[1], curve->strides()[0], curve->dim(0));
        // The whole curve is tested, not just this column, so all A-scans of one curve are treated
        // alike.
        if (anyAbove1(*curve)) {
            if (!offsetFits(offset, *curve)) {
                out.curves.append(QVector<double>{});
                out.skipped.append(QStringLiteral("%1 (offset does not fit)").arg(name));
                continue;
            }
            addColumnOffset(values, offset, ascan);
        }
        out.curves.append(std::move(values));
    }
    return out;
}

}  // namespace qorvex::render
