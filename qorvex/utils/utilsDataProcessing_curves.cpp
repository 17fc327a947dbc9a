// Curve-set operations: flattening parameters per view, and the curve-set
// helpers of the core under the names the tool windows call.

#include "qorvex/utils/utilsDataProcessing.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/view_transform.h"

#include <cmath>
#include <vector>

namespace qorvex {

namespace {

// One flattening as recorded in the curve sets: the offset map indexed by
// (input axis p0, input axis p2), shifting along input axis p1.
struct Flattening {
    ArrayPtr offset;  // float64 or null (offset 0)
    int baseline = 0;
    std::array<int, 3> axes{0, 1, 2};
    VolumeSize size{};
};

struct ViewParameters {
    ArrayPtr offset;  // null: the number 0
    int baseline = 0;
};

// The flattening in the geometry of the view `permute`/`flip` of the volume.
ViewParameters forView(const Flattening& fl, const ViewTransform& viewTransform) {
    ViewParameters out{nullptr, fl.baseline};
    if (!fl.offset) return out;
    const auto& q = viewTransform.axes;
    if (q[1] != fl.axes[1]) return out;  // this view's curves do not run along the flattened depth
    ArrayPtr view = q[0] == fl.axes[0] ? fl.offset : fl.offset->transpose({1, 0});
    if (viewTransform.flip == Flip::LeftRight) view = view->flip(1);
    if (viewTransform.flip != Flip::UpDown) {
        out.offset = view->contiguous();
        return out;
    }
    // Depth mirrored: row r of the view is row depth - 1 - r, so the shift
    // changes sign and the baseline is mirrored.
    auto values = view->toVector<double>();
    for (double& v : values) v = 0.0 - v;
    out.offset = NdArray::fromVector<double>(view->shape(), values);
    out.baseline = static_cast<int>(fl.size[static_cast<std::size_t>(fl.axes[1])]) - 1 - fl.baseline;
    return out;
}

void apply(CurveSet& set, const ViewParameters& p) {
    set.flatten_offset = p.offset;
    set.flatten_baseline = p.baseline;
}

bool isPythonKeyword(const QString& name) {
    static const QStringList keywords{"False", "None",   "True",    "and",      "as",       "assert", "async",
                                      "await", "break",  "class",   "continue", "def",      "del",    "elif",
                                      "else",  "except", "finally", "for",      "from",     "global", "if",
                                      "import", "in",    "is",      "lambda",   "nonlocal", "not",    "or",
                                      "pass",  "raise",  "return",  "try",      "while",    "with",   "yield"};
    return keywords.contains(name);
}

}  // namespace

CurveStorePtr DataProcessing::add_flatten_parameters_in_curve_dict(const CurveStorePtr& store, const ArrayPtr& offset,
                                                                   int baseline, const std::array<int, 3>& permute) {
    if (!store) throw ValueError(QStringLiteral("no curve store to record the flattening in"));
    Flattening fl;
    fl.baseline = baseline;
    fl.axes = ViewTransform::parseAxes(QStringLiteral("%1,%2,%3").arg(permute[0]).arg(permute[1]).arg(permute[2]));
    fl.size = store->volumeSize();
    if (offset) {
        const Shape expected{fl.size[static_cast<std::size_t>(fl.axes[0])], fl.size[static_cast<std::size_t>(fl.axes[2])]};
        if (offset->shape() != expected || offset->dtype() == DType::Bool)
            throw ValueError(QStringLiteral("the offset map of shape %1 does not fit the curve store of size %2")
                                 .arg(offset->shapeText(), shapeText({fl.size.begin(), fl.size.end()})));
        fl.offset = offset->dtype() == DType::Float64 ? offset->contiguous() : offset->astype(DType::Float64);
        for (double v : fl.offset->toVector<double>())
            if (std::isnan(v)) throw ValueError(QStringLiteral("the offset map holds NaN"));
    }

    // Work out every set's parameters first, so that a set that does not fit
    // leaves the whole store unchanged.
    std::vector<std::pair<CurveSetPtr, ViewParameters>> updates;
    for (const QString& key : store->builtKeys()) {
        CurveSetPtr set = store->get(key);
        if (!set) continue;
        ViewParameters p = forView(fl, ViewTransform::parse(set->permute, set->flip));
        if (p.offset && !set->curves.empty() && set->curves.front().second &&
            set->curves.front().second->shape() != p.offset->shape())
            throw ValueError(QStringLiteral("the curve set '%1' of shape %2 does not fit the volume size of the store")
                                 .arg(key, set->curves.front().second->shapeText()));
        updates.emplace_back(std::move(set), std::move(p));
    }
    for (auto& [set, p] : updates) apply(*set, p);
    store->setZeroSetHook([fl](CurveSet& set) { apply(set, forView(fl, ViewTransform::parse(set.permute, set.flip))); });
    return store;
}

QString DataProcessing::variable_name_characters(const QString& text) {
    QString name;
    for (const char32_t c : text.toUcs4()) {
        if (name.isEmpty() && QChar::isDigit(c)) name += u'_';
        if (QChar::isLetter(c) || QChar::isDigit(c) || c == U'_') name += QString::fromUcs4(&c, 1);
        else name += u'_';
    }
    return name;
}

QString DataProcessing::validate_variable_name(const QString& text, const QString& defaultName) {
    const QString name = variable_name_characters(text.trimmed());
    if (name.isEmpty()) return defaultName;
    return isPythonKeyword(name) ? name + u'_' : name;
}

QString DataProcessing::generate_curve_dict_key(const QString& permute, const QString& flip) {
    return qorvex::generate_curve_dict_key(permute, flip);
}

bool DataProcessing::validate_curve(const Value& value) { return qorvex::validate_curve(value) != nullptr; }

CurveStorePtr DataProcessing::create_zero_curve_dict(std::int64_t frames, std::int64_t rows, std::int64_t ascans) {
    return qorvex::create_zero_curve_dict(frames, rows, ascans);
}

CurveSetPtr DataProcessing::create_zero_curve(std::int64_t frames, std::int64_t rows, std::int64_t ascans) {
    return qorvex::create_zero_curve(frames, rows, ascans);
}

}  // namespace qorvex
