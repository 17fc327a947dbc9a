/*
 * Holds the layer-boundary curves of one volume, one set per view, and turns them into generic
 * Values and back. The permute and flip texts of a view reduce to a key; CurveStore looks that key
 * up and makes a zero set on the first request for it. Values read from outside go through
 * validate_curve, whose helpers throw Reject on bad data; it turns that into a null result with a
 * reason. Arrays may be shared between curves and between copies of a set, so a curve changes by
 * getting a new array, not by writes into the old one.
 */
#include "qorvex/core/curveset.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/view_transform.h"

#include <cmath>

namespace qorvex {

const QStringList& boundaryKeys() {
    static const QStringList keys{"PVD",    "ILM",   "NFLGCL", "GCLIPL", "IPLINL", "INLOPL", "OPLONL",
                                  "ELM",    "EZ",    "EZIZ",   "IZRPE",  "RPEBM",  "SATHAL", "CHOROID"};
    return keys;
}

// ---- CurveSet --------------------------------------------------------------

int CurveSet::indexOf(const QString& name) const {
    // A linear scan, since the vector's order is the display order. If a name occurs twice, the
    // first one is found.
    for (std::size_t i = 0; i < curves.size(); ++i)
        if (curves[i].first == name) return static_cast<int>(i);
    return -1;
}

ArrayPtr CurveSet::curve(const QString& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : curves[static_cast<std::size_t>(i)].second;
}

void CurveSet::setCurve(const QString& name, ArrayPtr values) {
    const int i = indexOf(name);
    if (i < 0) curves.emplace_back(name, std::move(values));
    else curves[static_cast<std::size_t>(i)].second = std::move(values);
}

Value CurveSet::toValue() const {
    ValueDict c;
    for (const auto& [name, arr] : curves) c.insert(name, arr);
    ValueDict d;
    d.insert(QStringLiteral("curves"), std::move(c));
    if (volume_size) d.insert(QStringLiteral("volume_size"), ValueList{(*volume_size)[0], (*volume_size)[1], (*volume_size)[2]});
    d.insert(QStringLiteral("permute"), permute);
    d.insert(QStringLiteral("flip"), flip);
    // A null offset is written as the number 0, which buildCurveSet reads back as a null offset.
    d.insert(QStringLiteral("flatten_offset"), flatten_offset ? Value(flatten_offset) : Value(0));
    if (flatten_baseline) d.insert(QStringLiteral("flatten_baseline"), *flatten_baseline);
    // For a set made by buildCurveSet these keys cannot clash with the ones above, because it puts
    // only unknown keys into `extra`.
    for (int i = 0; i < extra.size(); ++i) d.insert(extra.keyAt(i), extra.valueAt(i));
    return d;
}

// ---- keys ------------------------------------------------------------------

std::array<int, 3> parsePermute(const QString& text) { return ViewTransform::parseAxes(text); }

// Only hyphens are removed, so "Up-Down" gives "UpDown" while unknown text comes back otherwise
// unchanged. Whoever needs a valid code must compare the result, as buildCurveSet does.
QString flipCode(const QString& flip) {
    QString code = flip;
    code.remove(u'-');
    return code.isEmpty() ? QStringLiteral("None") : code;
}

// Permute "1,0,2" with flip "Left-Right" gives "LeftRight_102". An unusable permute text throws
// ValueError from parsePermute.
QString generate_curve_dict_key(const QString& permute, const QString& flip) {
    const auto axes = parsePermute(permute);
    return QStringLiteral("%1_%2%3%4").arg(flipCode(flip)).arg(axes[0]).arg(axes[1]).arg(axes[2]);
}

// A curve has one depth per frame and A-scan of the view, so its shape leaves out axes[1], the
// depth axis. A volume of 100 x 512 x 400 seen through "1,0,2" has views of 512 x 100 x 400 and so
// curves of 512 x 400.
CurveSetPtr create_zero_curve(std::int64_t frames, std::int64_t rows, std::int64_t ascans, const QString& permute,
                              const QString& flip) {
    const VolumeSize size{frames, rows, ascans};
    const auto axes = parsePermute(permute);
    auto zeros = NdArray::zeros(DType::Float64, {size[axes[0]], size[axes[2]]});
    auto set = std::make_shared<CurveSet>();
    // All boundaries start out sharing one zero array; setCurve() later swaps the pointer of a
    // single name.
    for (const auto& key : boundaryKeys()) set->curves.emplace_back(key, zeros);
    set->volume_size = size;
    // The text is rebuilt from the parsed axes, so the set holds one fixed spelling whatever the
    // caller passed.
    set->permute = QStringLiteral("%1,%2,%3").arg(axes[0]).arg(axes[1]).arg(axes[2]);
    set->flip = flipCode(flip);
    return set;
}

// ---- CurveStore ------------------------------------------------------------

CurveStore::CurveStore(VolumeSize volumeSize) : m_volumeSize(volumeSize) {
    // With every dimension at least 1, the zero sets built later are never empty.
    for (auto d : volumeSize)
        if (d < 1) throw ValueError(QStringLiteral("invalid volume size %1").arg(shapeText({volumeSize.begin(), volumeSize.end()})));
}

QStringList CurveStore::viewKeys() {
    static const QStringList keys = [] {
        QStringList k;
        for (const ViewTransform& view : ViewTransform::all()) k << view.curveKey();
        return k;
    }();
    return keys;
}

// A stored set is returned before the key is checked, so a key added through set() is found even
// when it is not a view key. Otherwise the key is decoded into its view and a zero set is built
// for it.
CurveSetPtr CurveStore::get(const QString& key) {
    if (auto it = m_sets.find(key); it != m_sets.end()) return it->second;
    if (!viewKeys().contains(key)) throw HostError(QStringLiteral("no curve set for the view '%1'").arg(key));
    const ViewTransform view = ViewTransform::fromCurveKey(key);
    auto set = create_zero_curve(m_volumeSize[0], m_volumeSize[1], m_volumeSize[2], view.permuteText(), view.flipCode());
    // If the hook throws, nothing has been stored yet and the next lookup builds the set again.
    if (m_zeroSetHook) m_zeroSetHook(*set);
    // The local variable `set` hides the member function, hence the explicit this.
    this->set(key, set);
    return set;
}

void CurveStore::set(const QString& key, CurveSetPtr set) {
    // A key enters m_order only once, so replacing a set keeps its place in builtKeys() and
    // toValue(). m_order and m_sets must hold the same keys.
    if (!m_sets.count(key)) m_order << key;
    m_sets[key] = std::move(set);
}

std::shared_ptr<CurveStore> CurveStore::clone() const {
    // The copy constructor copies only the pointers, so until the loop below has run both stores
    // refer to the same sets.
    auto copy = std::make_shared<CurveStore>(*this);
    for (auto& [key, set] : copy->m_sets)
        if (set) set = set->clone();
    return copy;
}

bool CurveStore::isBuilt(const QString& key) const { return m_sets.count(key) > 0; }

Value CurveStore::toValue() const {
    ValueDict d;
    d.insert(QStringLiteral("volume_size"), ValueList{m_volumeSize[0], m_volumeSize[1], m_volumeSize[2]});
    // at() finds each key because set() records it in both containers.
    for (const auto& key : m_order) d.insert(key, m_sets.at(key)->toValue());
    return d;
}

std::shared_ptr<CurveStore> create_zero_curve_dict(std::int64_t frames, std::int64_t rows, std::int64_t ascans) {
    return std::make_shared<CurveStore>(VolumeSize{frames, rows, ascans});
}

// ---- validation ------------------------------------------------------------

namespace {

// Carries the reason for a refusal up to validate_curve. It does not derive from std::exception,
// so a handler for that type will not catch it.
struct Reject {
    QString why;
};

std::optional<std::int64_t> wholeNumber(const Value& v) {
    if (v.isInt()) return v.asInt();
    // Doubles below 9.0e15, which is just under 2^53, still represent every integer exactly, and
    // the cast to int64 is well defined. 3.0 gives 3; 3.5, NaN and infinity give none.
    if (v.isDouble() && std::isfinite(v.asDouble()) && v.asDouble() == std::floor(v.asDouble()) &&
        std::abs(v.asDouble()) < 9.0e15)
        return static_cast<std::int64_t>(v.asDouble());
    if (v.isArray() && v.asArray()->size() == 1 && v.asArray()->dtype() != DType::Bool) {
        // The reshape lets a single index read a one-element array of any rank, such as [[5]].
        const double d = v.asArray()->reshape({1})->valueAt(std::array<std::int64_t, 1>{0});
        return wholeNumber(Value(d));
    }
    return std::nullopt;
}

// The numbers of a list or a 1-D (or 1 x n) numeric array.
std::optional<std::vector<double>> numbers(const Value& v) {
    std::vector<double> out;
    if (v.isList()) {
        for (const auto& item : v.asList()) {
            // A single item that is not a number makes the whole list unusable.
            if (!item.isInt() && !item.isDouble()) return std::nullopt;
            out.push_back(item.toDouble());
        }
        return out;
    }
    // Only the element count is limited, which avoids copying out a large array just to refuse it;
    // the callers then ask for exactly three numbers.
    if (v.isArray() && v.asArray()->dtype() != DType::Bool && v.asArray()->size() <= 16) return v.asArray()->toVector<double>();
    return std::nullopt;
}

// Returns the values as contiguous float64, which buildCurveSet relies on when it walks them
// through a plain pointer. NaN passes, since it marks a gap.
ArrayPtr checkedCurveArray(const Value& v, const QString& name) {
    if (!v.isArray() || !v.asArray()) throw Reject{QStringLiteral("curve '%1' is not an array").arg(name)};
    const auto& a = v.asArray();
    if (a->ndim() != 2) throw Reject{QStringLiteral("curve '%1' is not 2-D").arg(name)};
    if (a->dtype() == DType::Bool) throw Reject{QStringLiteral("curve '%1' is not numeric").arg(name)};
    // Tested before the conversion below, so an oversized array is refused before memory is
    // allocated for its copy.
    if (a->dim(0) < 1 || a->dim(1) < 1 || a->size() > kMaxCurveElements)
        throw Reject{QStringLiteral("curve '%1' has an unusable size %2").arg(name, a->shapeText())};
    // An array that is already contiguous float64 is returned as it is, without a copy; astype()
    // gives contiguous output in the other case.
    auto f = a->dtype() == DType::Float64 ? a->contiguous() : a->astype(DType::Float64);
    const double* p = f->origin<double>();
    for (std::int64_t i = 0, n = f->size(); i < n; ++i)
        if (std::isinf(p[i])) throw Reject{QStringLiteral("curve '%1' holds an infinite value").arg(name)};
    return f;
}

// The order of the steps matters: the curves come first because their shape is the measure for the
// rest, then permute, because the volume size and depth checks need its axes.
CurveSetPtr buildCurveSet(const Value& value) {
    if (!value.isDict()) throw Reject{QStringLiteral("not a dictionary")};
    const auto& d = value.asDict();
    const Value* curves = d.find(QStringLiteral("curves"));
    if (!curves || !curves->isDict() || curves->asDict().isEmpty())
        throw Reject{QStringLiteral("no \"curves\" dictionary")};
    const auto& cd = curves->asDict();
    if (cd.size() > kMaxCurves) throw Reject{QStringLiteral("too many curves (%1)").arg(cd.size())};

    auto set = std::make_shared<CurveSet>();
    for (int i = 0; i < cd.size(); ++i) {
        auto arr = checkedCurveArray(cd.valueAt(i), cd.keyAt(i));
        if (!set->curves.empty() && arr->shape() != set->curves.front().second->shape())
            throw Reject{QStringLiteral("curves differ in shape")};
        set->curves.emplace_back(cd.keyAt(i), std::move(arr));
    }
    const Shape curveShape = set->curves.front().second->shape();

    if (const Value* p = d.find(QStringLiteral("permute")); p && !p->isNull()) {
        // A list such as [1, 0, 2] is turned into the text "1,0,2", so both forms pass through the
        // same parser. A missing or null entry keeps the default order.
        QString text;
        if (p->isText()) text = p->asText();
        else if (auto n = numbers(*p); n && n->size() == 3)
            text = QStringLiteral("%1,%2,%3").arg((*n)[0]).arg((*n)[1]).arg((*n)[2]);
        else throw Reject{QStringLiteral("unusable \"permute\"")};
        // validate_curve catches only Reject, so the parser's ValueError has to be translated
        // here.
        try {
            const auto axes = parsePermute(text);
            set->permute = QStringLiteral("%1,%2,%3").arg(axes[0]).arg(axes[1]).arg(axes[2]);
        } catch (const ValueError&) {
            throw Reject{QStringLiteral("unusable \"permute\" '%1'").arg(text)};
        }
    }
    if (const Value* f = d.find(QStringLiteral("flip")); f && !f->isNull()) {
        if (!f->isText()) throw Reject{QStringLiteral("unusable \"flip\"")};
        // Normalising first lets "Left-Right" and "LeftRight" both pass, and an empty text counts
        // as "None".
        const QString code = flipCode(f->asText().trimmed());
        if (code != QLatin1String("None") && code != QLatin1String("LeftRight") && code != QLatin1String("UpDown"))
            throw Reject{QStringLiteral("unusable \"flip\" '%1'").arg(f->asText())};
        set->flip = code;
    }
    if (const Value* vs = d.find(QStringLiteral("volume_size")); vs && !vs->isNull()) {
        // Three positive whole numbers, nothing else.
        const auto n = numbers(*vs);
        if (!n || n->size() != 3) throw Reject{QStringLiteral("unusable \"volume_size\" (not three numbers)")};
        VolumeSize size{};
        for (int i = 0; i < 3; ++i) {
            const auto w = wholeNumber(Value((*n)[i]));
            if (!w || *w < 1) throw Reject{QStringLiteral("unusable \"volume_size\"")};
            size[i] = *w;
        }
        // Uses the permute read above. A size of [4, 8, 6] with "1,0,2" needs curves of 8 x 6.
        const auto axes = parsePermute(set->permute);
        if (Shape{size[axes[0]], size[axes[2]]} != curveShape)
            throw Reject{QStringLiteral("curves of shape %1 do not fit the volume size").arg(shapeText(curveShape))};
        set->volume_size = size;
    }
    if (const Value* o = d.find(QStringLiteral("flatten_offset")); o && !o->isNull()) {
        // wholeNumber also accepts a one-element array, so the isArray test sends the 1 x 1 offset
        // of 1 x 1 curves to the array branch. A number such as 2.5 ends up there too and is
        // refused as not being an array.
        if (auto w = wholeNumber(*o); w && !o->isArray()) {
            if (*w != 0) throw Reject{QStringLiteral("unusable \"flatten_offset\"")};
        } else {
            auto arr = checkedCurveArray(*o, QStringLiteral("flatten_offset"));
            if (arr->shape() != curveShape) throw Reject{QStringLiteral("\"flatten_offset\" does not fit the curves")};
            // A gap is allowed in a curve but not in an offset.
            for (double x : arr->toVector<double>())
                if (std::isnan(x)) throw Reject{QStringLiteral("\"flatten_offset\" holds NaN")};
            set->flatten_offset = std::move(arr);
        }
    }
    if (set->volume_size) {
        // A boundary lies within the depth of the view's rows; edits and
        // flattening may push one past either end, never by a whole depth
        // more. NaN entries are gaps.
        const auto depth = static_cast<double>((*set->volume_size)[static_cast<std::size_t>(parsePermute(set->permute)[1])]);
        for (const auto& [name, arr] : set->curves) {
            const double* p = arr->origin<double>();
            for (std::int64_t i = 0, n = arr->size(); i < n; ++i)
                if (p[i] < -depth || p[i] > 2 * depth)
                    throw Reject{QStringLiteral("curve '%1' holds the depth %2, far outside the volume's %3 rows").arg(name).arg(p[i]).arg(depth)};
        }
    }
    if (const Value* b = d.find(QStringLiteral("flatten_baseline")); b && !b->isNull()) {
        const auto w = wholeNumber(*b);
        if (!w) throw Reject{QStringLiteral("unusable \"flatten_baseline\"")};
        set->flatten_baseline = *w;
    }
    // Must name every key read above; one left out would also land in `extra` and be inserted a
    // second time by toValue().
    static const QStringList known{"curves", "volume_size", "permute", "flip", "flatten_offset", "flatten_baseline"};
    for (int i = 0; i < d.size(); ++i)
        if (!known.contains(d.keyAt(i))) set->extra.insert(d.keyAt(i), d.valueAt(i));
    return set;
}

}  // namespace

// Only refusals become null; other exceptions, such as a failed allocation, reach the caller.
// `why` is left untouched on success.
CurveSetPtr validate_curve(const Value& value, QString* why) {
    try {
        return buildCurveSet(value);
    } catch (const Reject& r) {
        if (why) *why = r.why;
        return nullptr;
    }
}

}  // namespace qorvex
