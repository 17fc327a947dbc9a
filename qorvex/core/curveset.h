#pragma once
// Curve sets (layer boundaries of one view of a volume) and the curve store
// (one curve set per view transform).
//
// A curve set's curves are frames x A-scans float64 arrays of depth positions,
// in display order. Its "volume_size" is the untransformed volume's shape; the
// view's shape is that size taken in "permute" order. The active set of a
// window is the store entry itself (shared pointer), edited on the GUI thread;
// workers get copies.
//
// As a Value (files, workspace) a curve set is the dictionary
//   "curves": {name: 2-D array, ...}, "volume_size": [f, r, a],
//   "permute": "0,1,2", "flip": "None" | "LeftRight" | "UpDown",
//   "flatten_offset": 0 | 2-D array, "flatten_baseline": int (when known),
// followed by any further keys carried through untouched.

#include "qorvex/core/ndarray.h"
#include "qorvex/core/value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qorvex {

using VolumeSize = std::array<std::int64_t, 3>;

// The fourteen layer boundaries, in display order.
const QStringList& boundaryKeys();

struct CurveSet {
    std::vector<std::pair<QString, ArrayPtr>> curves;
    std::optional<VolumeSize> volume_size;
    QString permute = QStringLiteral("0,1,2");
    QString flip = QStringLiteral("None");
    ArrayPtr flatten_offset;  // none means the number 0
    std::optional<std::int64_t> flatten_baseline;
    ValueDict extra;

    ArrayPtr curve(const QString& name) const;  // null when absent
    void setCurve(const QString& name, ArrayPtr values);  // keeps the position of an existing name
    int indexOf(const QString& name) const;

    // A copy whose curves share the (immutable) arrays.
    std::shared_ptr<CurveSet> clone() const { return std::make_shared<CurveSet>(*this); }
    Value toValue() const;
};
using CurveSetPtr = std::shared_ptr<CurveSet>;

// Axis order of a permute text ("1,0,2"); throws ValueError unless it names
// each of 0, 1 and 2 exactly once. (ViewTransform::parseAxes.)
std::array<int, 3> parsePermute(const QString& text);
// The flip code of a box text or code: "Left-Right" and "LeftRight" both give
// "LeftRight"; "" gives "None".
QString flipCode(const QString& flip);

// Store key of a view: the flip code, "_", the axis digits ("None_012").
QString generate_curve_dict_key(const QString& permute, const QString& flip);

// One curve set of zero curves for a volume of shape (frames, rows, A-scans)
// seen through `permute` and `flip`.
CurveSetPtr create_zero_curve(std::int64_t frames, std::int64_t rows, std::int64_t ascans,
                              const QString& permute = QStringLiteral("0,1,2"),
                              const QString& flip = QStringLiteral("None"));

// The curve sets of every view of one volume. A view's zero set is built the
// first time the view is looked up, so an untouched store costs nothing.
class CurveStore {
public:
    explicit CurveStore(VolumeSize volumeSize);

    const VolumeSize& volumeSize() const { return m_volumeSize; }
    // The set under `key` (a key of generate_curve_dict_key); a view not
    // looked up before gets its zero set. Throws HostError for other keys.
    CurveSetPtr get(const QString& key);
    void set(const QString& key, CurveSetPtr set);
    // A store of copies of the built sets (sharing their immutable arrays)
    // and the same zero-set hook: changes to the copy leave this one alone.
    std::shared_ptr<CurveStore> clone() const;
    bool isBuilt(const QString& key) const;
    QStringList builtKeys() const { return m_order; }  // in the order they were made
    // Every view key the permute and flip boxes can select.
    static QStringList viewKeys();
    // Runs on every zero set that get() builds from now on, before the set is
    // stored, so that parameters given to the sets built so far (flattening)
    // reach the sets built later too.
    void setZeroSetHook(std::function<void(CurveSet&)> hook) { m_zeroSetHook = std::move(hook); }

    // "volume_size" followed by the sets built so far.
    Value toValue() const;

private:
    VolumeSize m_volumeSize;
    QStringList m_order;
    std::map<QString, CurveSetPtr> m_sets;
    std::function<void(CurveSet&)> m_zeroSetHook;
};
using CurveStorePtr = std::shared_ptr<CurveStore>;

std::shared_ptr<CurveStore> create_zero_curve_dict(std::int64_t frames, std::int64_t rows, std::int64_t ascans);

// Limits on curve sets read from outside.
inline constexpr int kMaxCurves = 64;
inline constexpr std::int64_t kMaxCurveElements = std::int64_t{1} << 26;

// The one gate from untrusted data to a curve set: a dictionary with a
// non-empty "curves" dictionary of equally shaped 2-D numeric arrays without
// infinities (NaN marks a gap), an optional "volume_size" of three positive
// integers matching the curves' shape (and then no curve value more than one
// depth of the view's rows above its top or below its bottom), a valid
// "permute" and "flip", and an optional "flatten_offset" (0 or an array of
// the curves' shape). Returns none when the value is not a usable curve set;
// `why` then says why.
CurveSetPtr validate_curve(const Value& value, QString* why = nullptr);

}  // namespace qorvex
