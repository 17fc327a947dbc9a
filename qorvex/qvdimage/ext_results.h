#pragma once
// Image bundles: container files (".qvdimage", ".qvdimg", ".qi") in which the
// host and its extensions keep images and results as named fields.
//
// File layout (HDF5):
//   root attributes  "qorvex_bundle" = "1", "ext_id" (writer id), "modality",
//                    "layout" ("oct-octa-curve" when the fields follow the
//                    OCT catalog below), "fields" (field names, in order);
//   "fields/<n>"     one group per field, n = 0, 1, ...; attributes "name",
//                    "content_kind", "payload_kind" (the Value kind of the
//                    payload), "shape" and "dtype" (arrays); the payload is
//                    the entry "payload" of the group in the qvd layout
//                    (qorvex/utils/qvd_layout.h).
// The OCT catalog: FIELD_OCT and FIELD_OCTA of kind "data" hold 3-D real
// numeric volumes (frames, depth rows, A-scans); FIELD_CURVE of kind "curve"
// holds a curve set as its Value.
//
// load_extension_data reads the catalogue only; a field's payload is read
// from the file when first asked for (on any thread) and kept. Payloads of
// the OCT catalog are type-checked when read.

#include "qorvex/core/curveset.h"
#include "qorvex/core/value.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace qorvex {

inline const QString FIELD_OCT = QStringLiteral("oct");
inline const QString FIELD_OCTA = QStringLiteral("octa");
inline const QString FIELD_CURVE = QStringLiteral("curve");

class BundlePayloadSource;

class BundleField {
public:
    BundleField(QString name, QString content_kind, Value payload);

    const QString& name() const { return m_name; }
    const QString& content_kind() const { return m_kind; }
    // The payload; read from the bundle file on first use. Throws HostError
    // when the file cannot be read or the payload is not what its field
    // promises.
    const Value& payload() const;
    // "(5, 64, 48) uint16" for arrays, the Value kind otherwise; no read.
    QString summary() const;

private:
    friend class BundleReader;
    BundleField(QString name, QString content_kind, QString summary, std::shared_ptr<BundlePayloadSource> source);

    QString m_name;
    QString m_kind;
    QString m_summary;
    std::shared_ptr<BundlePayloadSource> m_source;  // null when the payload is held
    mutable std::shared_ptr<const Value> m_payload;
};

struct Bundle {
    QString ext_id;
    QString modality;
    std::vector<BundleField> fields;
};
using BundlePtr = std::shared_ptr<const Bundle>;

// A bundle of the given fields in order; none positions are skipped. A bundle
// needs at least one field (ValueError otherwise).
BundlePtr make_bundle(const std::vector<std::optional<BundleField>>& fields, const QString& ext_id,
                      const QString& modality = QStringLiteral("OCT"));
// Writes the bundle (its writer id becomes `ext_id`). Raises on failure; the
// previous file at `path` survives a failed write.
void save_extension_data(const BundlePtr& bundle, const QString& path, const QString& ext_id);
// Reads a bundle's catalogue; raises when the file is not a bundle.
BundlePtr load_extension_data(const QString& path);

// True when the bundle's fields follow the OCT catalog of `app_id`: written
// by `app_id`, or by another writer whose fields follow the same catalog.
bool shares_oct_layout(const BundlePtr& bundle, const QString& app_id);
QString ext_id_of(const BundlePtr& bundle);
const BundleField* bundle_field(const BundlePtr& bundle, const QString& name);
// The curve set of the bundle's FIELD_CURVE field (or, without one, its first
// field of kind "curve"); none when it holds none. Raises when the field's
// payload is not a usable curve set.
CurveSetPtr curve_of(const BundlePtr& bundle);

}  // namespace qorvex
