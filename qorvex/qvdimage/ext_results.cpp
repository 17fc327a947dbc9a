/*
 * Builds, saves and loads image bundles, reading payloads only on demand. Loading goes through the
 * reader process: readBundleDescription makes the catalogue there, and BundleReader turns it into
 * fields that each hold a BundlePayloadSource with the path and their index. The first payload()
 * call sends that index back, and readBundlePayload fetches the entry. A field's position in the
 * catalogue therefore has to equal its group number in the file. The functions here that open HDF5
 * files hold fileio::hdf5Mutex while they do.
 */
#include "qorvex/qvdimage/ext_results.h"

#include "qorvex/core/errors.h"
#include "qorvex/qvdimage/bundle_in_process.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/hdf5_reader.h"
#include "qorvex/utils/qvd_layout.h"

namespace qorvex {

using fileio::quoted;

namespace {

const QString kOctLayout = QStringLiteral("oct-octa-curve");
// Applies to saving and to both stages of loading, so a bundle that could be saved is not refused
// later for its number of fields.
constexpr int kMaxFields = 4096;

// These texts are stored in files as "payload_kind" and come back as summaries, so after a change
// here older files would still show the old text.
QString kindName(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return QStringLiteral("null");
    case Value::Kind::Bool: return QStringLiteral("bool");
    case Value::Kind::Int: return QStringLiteral("int");
    case Value::Kind::Double: return QStringLiteral("float");
    case Value::Kind::Text: return QStringLiteral("text");
    case Value::Kind::Array: return QStringLiteral("array");
    case Value::Kind::List: return QStringLiteral("list");
    case Value::Kind::Dict: return QStringLiteral("dict");
    }
    return QString();
}

QString summaryOf(const Value& v) {
    // A value of kind Array may hold a null pointer; it is then summarised as plain "array".
    if (v.isArray() && v.asArray()) return QStringLiteral("%1 %2").arg(v.asArray()->shapeText(), QString::fromLatin1(dtypeName(v.asArray()->dtype())));
    return kindName(v);
}

// One field outside the catalog makes the whole answer false, and so does an empty list, which the
// loop alone would let through. Only names and kinds are compared, so no payload gets loaded.
bool isOctCatalog(const std::vector<BundleField>& fields) {
    for (const auto& f : fields) {
        const bool ok = ((f.name() == FIELD_OCT || f.name() == FIELD_OCTA) && f.content_kind() == QLatin1String("data")) ||
                        (f.name() == FIELD_CURVE && f.content_kind() == QLatin1String("curve"));
        if (!ok) return false;
    }
    return !fields.empty();
}

// Payloads of the OCT catalog must be what their field promises.
void checkPayload(const QString& name, const QString& kind, const Value& payload) {
    // Name and kind must both match: a field named "oct" of some other kind is not held to the
    // volume rule. The size is tested too, because a shape such as (0, 64, 48) has three
    // dimensions but no elements.
    if ((name == FIELD_OCT || name == FIELD_OCTA) && kind == QLatin1String("data")) {
        const bool ok = payload.isArray() && payload.asArray() && payload.asArray()->ndim() == 3 &&
                        payload.asArray()->dtype() != DType::Bool && payload.asArray()->size() > 0;
        if (!ok) throw ValueError(QStringLiteral("bundle field '%1' is not a 3-D volume").arg(name));
    }
    // Curves are checked by kind alone, whatever the field is called.
    if (kind == QLatin1String("curve")) {
        QString why;
        if (!validate_curve(payload, &why)) throw ValueError(QStringLiteral("bundle field '%1' is not a curve set: %2").arg(name, why));
    }
}

}  // namespace

// Reads one field's payload from the bundle file.
class BundlePayloadSource {
public:
    BundlePayloadSource(QString path, int index) : m_path(std::move(path)), m_index(index) {}
    Value read(const QString& name, const QString& kind) const {
        // Arguments travel to the reader process as text. Name and kind go along so that
        // checkPayload can run there; it runs again here on the value that came back.
        Value v = fileio::readInReaderProcess(m_path, "bundle-field", {QString::number(m_index), name, kind});
        checkPayload(name, kind, v);
        return v;
    }

private:
    QString m_path;
    int m_index;
};

// The summary is taken before the payload is moved away. Members are initialised in the order of
// their declaration, so m_summary must stay declared ahead of m_payload, or it would describe a
// moved-from value.
BundleField::BundleField(QString name, QString content_kind, Value payload)
    : m_name(std::move(name)), m_kind(std::move(content_kind)), m_summary(summaryOf(payload)),
      m_payload(std::make_shared<const Value>(std::move(payload))) {}

// The lazy form: m_payload stays null until payload() is called, so the summary has to be supplied
// from outside.
BundleField::BundleField(QString name, QString content_kind, QString summary, std::shared_ptr<BundlePayloadSource> source)
    : m_name(std::move(name)), m_kind(std::move(content_kind)), m_summary(std::move(summary)), m_source(std::move(source)) {}

// A failed read throws before the assignment, so m_payload stays null and the next call tries
// again. Copies of a field made before its first read share the source but not the result, and
// each reads the file for itself. Copies made afterwards share the value.
const Value& BundleField::payload() const {
    // A field is read by one thread at a time (the GUI thread, or the load
    // worker it hands the bundle to); the file read itself is serialised.
    if (!m_payload) m_payload = std::make_shared<const Value>(m_source->read(m_name, m_kind));
    return *m_payload;
}

QString BundleField::summary() const { return m_summary; }

BundlePtr make_bundle(const std::vector<std::optional<BundleField>>& fields, const QString& ext_id, const QString& modality) {
    auto b = std::make_shared<Bundle>();
    b->ext_id = ext_id;
    b->modality = modality;
    // Skipped positions close up: {oct, none, curve} gives two fields, with the curve at index 1.
    // Copying a field shares its payload rather than duplicating the data.
    for (const auto& f : fields)
        if (f) b->fields.push_back(*f);
    if (b->fields.empty()) throw ValueError(QStringLiteral("a bundle needs at least one field"));
    return b;
}

namespace {

// The "fields" group, closed again before the file is.
void writeFields(qvd::Hid root, const std::vector<BundleField>& bundleFields) {
    qvd::H5Group fields(root, QStringLiteral("fields"), true);
    for (std::size_t i = 0; i < bundleFields.size(); ++i) {
        const auto& f = bundleFields[i];
        // The group is named after the field's position, "0", "1" and so on, and the readers find
        // it by that number.
        qvd::H5Group g(fields.id(), QString::number(i), true);
        qvd::writeTextAttribute(g.id(), "name", f.name());
        qvd::writeTextAttribute(g.id(), "content_kind", f.content_kind());
        qvd::writeTextAttribute(g.id(), "payload_kind", kindName(f.payload()));
        // "shape" is written for arrays only; its absence tells readBundleDescription to use
        // "payload_kind" as the summary.
        if (f.payload().isArray() && f.payload().asArray()) {
            qvd::writeTextAttribute(g.id(), "shape", f.payload().asArray()->shapeText());
            qvd::writeTextAttribute(g.id(), "dtype", QString::fromLatin1(dtypeName(f.payload().asArray()->dtype())));
        }
        // Wrapping the payload in a one-key dictionary stores it under the entry name "payload",
        // which readBundlePayload asks for.
        qvd::writeDict(g.id(), ValueDict{{QStringLiteral("payload"), f.payload()}}, qvd::Compression::Gzip);
    }
}

}  // namespace

// The argument `ext_id` is what gets written; the bundle's own ext_id is left as it is and not
// used.
void save_extension_data(const BundlePtr& bundle, const QString& path, const QString& ext_id) {
    if (!bundle || bundle->fields.empty()) throw ValueError(QStringLiteral("a bundle needs at least one field"));
    if (static_cast<int>(bundle->fields.size()) > kMaxFields) throw ValueError(QStringLiteral("the bundle has too many fields"));
    QStringList names;
    for (const auto& f : bundle->fields) {
        if (f.name().isEmpty()) throw ValueError(QStringLiteral("a bundle field needs a name"));
        // Names must be unique because bundle_field returns the first match, which would leave a
        // second field of that name out of reach.
        if (names.contains(f.name())) throw ValueError(QStringLiteral("the bundle holds the field '%1' twice").arg(f.name()));
        names << f.name();
        // payload() loads any lazy field here, before the HDF5 mutex is taken and before the
        // target is replaced. A bundle can thus be saved over the very file it was loaded from,
        // and writeFields finds all the payloads in memory.
        checkPayload(f.name(), f.content_kind(), f.payload());
    }
    // The file is written at the temporary path and closed before commit, which runs after the
    // block has ended and the mutex is free. A throw inside the block skips commit.
    fileio::AtomicTarget target(path);
    {
        std::lock_guard lock(fileio::hdf5Mutex());
        auto file = qvd::H5File::create(target.tempPath(), path);
        qvd::writeTextAttribute(file.root(), "qorvex_bundle", QStringLiteral("1"));
        qvd::writeTextAttribute(file.root(), "ext_id", ext_id);
        qvd::writeTextAttribute(file.root(), "modality", bundle->modality);
        // The readers below do not consult this attribute; shares_oct_layout judges by the fields
        // themselves.
        if (isOctCatalog(bundle->fields)) qvd::writeTextAttribute(file.root(), "layout", kOctLayout);
        qvd::writeStringListAttribute(file.root(), "fields", names);
        writeFields(file.root(), bundle->fields);
        file.close();
    }
    target.commit();
}

namespace {

// The bundle's fields as the reader process describes them: ext_id,
// modality, and each field's name, kind and summary.
Value readBundleDescription(const QString& path) {
    std::lock_guard lock(fileio::hdf5Mutex());
    auto file = qvd::H5File::open(path);
    // Any non-empty text marks a bundle; the value is not compared with "1".
    if (qvd::readTextAttribute(file.root(), "qorvex_bundle").isEmpty())
        throw HostError(QStringLiteral("%1 is not an image bundle").arg(quoted(path)));
    ValueDict out;
    out.insert(QStringLiteral("ext_id"), qvd::readTextAttribute(file.root(), "ext_id"));
    out.insert(QStringLiteral("modality"), qvd::readTextAttribute(file.root(), "modality"));
    const QStringList names = qvd::readStringListAttribute(file.root(), "fields");
    if (names.isEmpty()) throw ValueError(QStringLiteral("image bundle %1 holds no fields").arg(quoted(path)));
    if (names.size() > kMaxFields) throw ValueError(QStringLiteral("image bundle %1 holds too many fields").arg(quoted(path)));
    if (!qvd::H5Group::exists(file.root(), QStringLiteral("fields"))) throw ValueError(QStringLiteral("image bundle %1 is damaged").arg(quoted(path)));
    qvd::H5Group fields(file.root(), QStringLiteral("fields"), false);
    ValueList described;
    // The root's name list sets the number and order of fields. Group i must exist and carry the
    // i-th name, so that entry i of the result describes group i; a later payload read relies on
    // this.
    for (int i = 0; i < names.size(); ++i) {
        if (!qvd::H5Group::exists(fields.id(), QString::number(i)))
            throw ValueError(QStringLiteral("image bundle %1: field '%2' is missing").arg(quoted(path), names[i]));
        qvd::H5Group g(fields.id(), QString::number(i), false);
        const QString name = qvd::readTextAttribute(g.id(), "name");
        if (name != names[i]) throw ValueError(QStringLiteral("image bundle %1: field %2 is damaged").arg(quoted(path)).arg(i));
        const QString kind = qvd::readTextAttribute(g.id(), "content_kind");
        const QString payloadKind = qvd::readTextAttribute(g.id(), "payload_kind");
        const QString shape = qvd::readTextAttribute(g.id(), "shape");
        // Built from attributes without reading the payload: "(5, 64, 48)" and "uint16" give "(5,
        // 64, 48) uint16", the same form that summaryOf makes from a payload in memory.
        const QString summary = shape.isEmpty() ? payloadKind : QStringLiteral("%1 %2").arg(shape, qvd::readTextAttribute(g.id(), "dtype"));
        described.push_back(ValueList{Value(name), Value(kind), Value(summary)});
    }
    out.insert(QStringLiteral("fields"), std::move(described));
    return out;
}

// The group is found by index alone; name and kind decide which check the payload has to pass.
Value readBundlePayload(const QString& path, int index, const QString& name, const QString& kind) {
    std::lock_guard lock(fileio::hdf5Mutex());
    auto file = qvd::H5File::open(path);
    qvd::H5Group fields(file.root(), QStringLiteral("fields"), false);
    qvd::H5Group group(fields.id(), QString::number(index), false);
    Value v = qvd::readEntry(group.id(), QStringLiteral("payload"), path);
    checkPayload(name, kind, v);
    return v;
}

}  // namespace

Value bundle::readDescriptionInProcess(const QString& path) { return readBundleDescription(path); }

Value bundle::readPayloadInProcess(const QString& path, int index, const QString& name, const QString& kind) {
    return readBundlePayload(path, index, name, kind);
}

// A bundle from the reader process's description of it.
class BundleReader {
public:
    static BundlePtr read(const QString& path) {
        const Value v = fileio::readInReaderProcess(path, "bundle");
        const auto damaged = [&] { return ValueError(QStringLiteral("image bundle %1 is damaged").arg(quoted(path))); };
        if (!v.isDict()) throw damaged();
        const ValueDict& d = v.asDict();
        const Value* ext = d.find(QStringLiteral("ext_id"));
        const Value* modality = d.find(QStringLiteral("modality"));
        const Value* fields = d.find(QStringLiteral("fields"));
        // find returns null for a missing key, so each pointer is tested before its type. A
        // missing entry and one of the wrong type give the same error.
        if (!ext || !ext->isText() || !modality || !modality->isText() || !fields || !fields->isList()) throw damaged();
        auto b = std::make_shared<Bundle>();
        b->ext_id = ext->asText();
        b->modality = modality->asText();
        for (const Value& f : fields->asList()) {
            if (!f.isList() || f.asList().size() != 3) throw damaged();
            const ValueList& parts = f.asList();
            for (const Value& part : parts)
                if (!part.isText()) throw damaged();
            // Taken before the push, so the first field gets 0 and points at "fields/0". Leaving
            // out an entry in this loop would shift the later fields to the wrong groups.
            const int index = static_cast<int>(b->fields.size());
            // Each source keeps the path, so the file must stay in place until the last payload
            // wanted from it has been read.
            b->fields.push_back(BundleField(parts[0].asText(), parts[1].asText(), parts[2].asText(), std::make_shared<BundlePayloadSource>(path, index)));
        }
        if (b->fields.empty() || static_cast<int>(b->fields.size()) > kMaxFields) throw damaged();
        return b;
    }
};

BundlePtr load_extension_data(const QString& path) { return BundleReader::read(path); }

bool shares_oct_layout(const BundlePtr& bundle, const QString& app_id) {
    if (!bundle) return false;
    // A bundle written by `app_id` counts whatever its fields are; the catalog test matters only
    // for other writers.
    return bundle->ext_id == app_id || isOctCatalog(bundle->fields);
}

QString ext_id_of(const BundlePtr& bundle) { return bundle ? bundle->ext_id : QString(); }

// The pointer leads into the bundle's own vector, so the caller must keep the bundle alive while
// using it.
const BundleField* bundle_field(const BundlePtr& bundle, const QString& name) {
    if (!bundle) return nullptr;
    for (const auto& f : bundle->fields)
        if (f.name() == name) return &f;
    return nullptr;
}

CurveSetPtr curve_of(const BundlePtr& bundle) {
    // The name wins over the kind. A field named "curve" of another kind is taken too, although
    // checkPayload did not test it as a curve, so the check below is needed.
    const BundleField* field = bundle_field(bundle, FIELD_CURVE);
    if (!field && bundle)
        for (const auto& f : bundle->fields)
            if (f.content_kind() == QLatin1String("curve")) {
                field = &f;
                break;
            }
    if (!field) return nullptr;
    QString why;
    // Calling payload() may read the file here and pass on its errors. validate_curve gives both
    // the verdict and the set: null means refused, with the reason in `why`.
    if (auto set = validate_curve(field->payload(), &why)) return set;
    throw ValueError(QStringLiteral("bundle field '%1' is not a curve set: %2").arg(field->name(), why));
}

}  // namespace qorvex
