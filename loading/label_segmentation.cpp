/*
 * Checks label volumes and turns them into curve sets. labelArrayProblem gives the first reason to
 * refuse an array, convertArrayToCurveDict finds the boundaries by scanning down the rows of each
 * A-scan, and curveArrayLayerCount reports the largest label. The conversion itself insists only
 * on a 3-D array, so callers that want labels refused for range or fractions must ask
 * labelArrayProblem first.
 */
#include "loading/label_segmentation.h"

#include "qorvex/core/dtype.h"
#include "qorvex/core/errors.h"
#include "qorvex/core/view_transform.h"

#include <cmath>
#include <limits>
#include <vector>

namespace strataview::loading {

using qorvex::ArrayPtr;

namespace {

struct LabelStats {
    double min = 0.0;
    double max = 0.0;
    bool whole = true;  // every value a finite whole number
};

// Visits every element of a 3-D array in (i, j, k) order through its strides.
template <class T, class F> void forEach3d(const qorvex::NdArray& a, F&& f) {
    const T* base = a.origin<T>();
    // The strides are applied to a T pointer, so they count elements, not bytes.
    const auto& s = a.strides();
    for (std::int64_t i = 0; i < a.dim(0); ++i)
        for (std::int64_t j = 0; j < a.dim(1); ++j)
            for (std::int64_t k = 0; k < a.dim(2); ++k) f(i, j, k, static_cast<double>(base[i * s[0] + j * s[1] + k * s[2]]));
}

// Starting from opposite infinities lets the first number set both limits. NaN fails both
// comparisons and only clears whole, so an array of nothing but NaN keeps max at minus infinity.
LabelStats statsOf(const qorvex::NdArray& a) {
    LabelStats st;
    st.min = std::numeric_limits<double>::infinity();
    st.max = -std::numeric_limits<double>::infinity();
    qorvex::visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        forEach3d<T>(a, [&](std::int64_t, std::int64_t, std::int64_t, double v) {
            if (!std::isfinite(v) || v != std::floor(v)) st.whole = false;
            if (v < st.min) st.min = v;
            if (v > st.max) st.max = v;
        });
    });
    return st;
}

int boundaryCount() { return static_cast<int>(qorvex::boundaryKeys().size()); }

}  // namespace

std::optional<QString> labelArrayProblem(const ArrayPtr& labels, const std::optional<qorvex::VolumeSize>& loaded) {
    if (!labels) return QStringLiteral("it holds no array");
    if (labels->ndim() != 3) return QStringLiteral("it is a %1-D array, not a 3-D label volume").arg(labels->ndim());
    if (labels->size() == 0) return QStringLiteral("it is empty (shape %1)").arg(labels->shapeText());
    if (loaded && qorvex::Shape{(*loaded)[0], (*loaded)[1], (*loaded)[2]} != labels->shape())
        return QStringLiteral("its shape %1 differs from the loaded volume's %2")
            .arg(labels->shapeText(), qorvex::shapeText({(*loaded)[0], (*loaded)[1], (*loaded)[2]}));
    const LabelStats st = statsOf(*labels);
    // Must come before the range test: NaN is not counted in min and max and would slip through
    // there.
    if (!st.whole)
        return QStringLiteral("its %1 values are not all whole numbers").arg(QString::fromLatin1(qorvex::dtypeName(labels->dtype())));
    if (st.min < 0 || st.max > boundaryCount())
        return QStringLiteral("its values run from %1 to %2, outside the labels 0 to %3")
            .arg(st.min)
            .arg(st.max)
            .arg(boundaryCount());
    if (st.max < 1) return QStringLiteral("it marks no layer boundary (every label is 0)");
    return std::nullopt;
}

qorvex::CurveSetPtr convertArrayToCurveDict(const ArrayPtr& labels, const QString& permute, const QString& flip) {
    if (!labels || labels->ndim() != 3) throw qorvex::ValueError(QStringLiteral("a label volume must be a 3-D array"));
    const qorvex::ViewTransform view = qorvex::ViewTransform::parse(permute, flip);
    const ArrayPtr v = view.apply(labels);
    const std::int64_t frames = v->dim(0), rows = v->dim(1), ascans = v->dim(2);
    const int count = boundaryCount();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<double>> curves(static_cast<std::size_t>(count),
                                            std::vector<double>(static_cast<std::size_t>(frames * ascans), nan));
    bool found = false;
    qorvex::visitDType(v->dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* base = v->origin<T>();
        const auto& s = v->strides();
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t a = 0; a < ascans; ++a) {
                // Boundaries 0 .. seen-1 have been placed in this A-scan.
                int seen = 0;
                const std::size_t cell = static_cast<std::size_t>(f * ascans + a);
                for (std::int64_t r = 0; r < rows && seen < count; ++r) {
                    const double label = static_cast<double>(base[f * s[0] + r * s[1] + a * s[2]]);
                    // Non-finite labels count as 0, and larger ones are cut to count before the
                    // cast, so that seen never indexes past the last curve.
                    const int l = std::isfinite(label) ? static_cast<int>(std::min<double>(label, count)) : 0;
                    // A jump in the label places several boundaries on one row: labels 0, 0, 1, 1,
                    // 3 down an A-scan put boundary 0 on row 2 and boundaries 1 and 2 on row 4,
                    // and the rest stay NaN. A later drop in the label moves nothing, because seen
                    // only grows.
                    for (; seen < l; ++seen) curves[static_cast<std::size_t>(seen)][cell] = static_cast<double>(r);
                    found = found || l > 0;
                }
            }
    });
    if (!found) return nullptr;
    auto set = std::make_shared<qorvex::CurveSet>();
    const QStringList& keys = qorvex::boundaryKeys();
    for (int k = 0; k < count; ++k)
        set->curves.emplace_back(keys[k], qorvex::NdArray::fromVector<double>({frames, ascans}, curves[static_cast<std::size_t>(k)]));
    // Taken from labels, not from v, whose axes may be in another order; the curves themselves are
    // laid out by the view's frames and A-scans.
    set->volume_size = qorvex::VolumeSize{labels->dim(0), labels->dim(1), labels->dim(2)};
    set->permute = view.permuteText();
    set->flip = view.flipCode();
    return set;
}

int curveArrayLayerCount(const ArrayPtr& labels) {
    if (!labels || labels->ndim() != 3 || labels->size() == 0) return 0;
    const LabelStats st = statsOf(*labels);
    // The isfinite test covers an array of only NaN, where max is minus infinity, and one that
    // holds infinity; both give 0. A fraction is cut off, so 3.7 gives 3.
    return std::isfinite(st.max) && st.max > 0 ? static_cast<int>(st.max) : 0;
}

}  // namespace strataview::loading
