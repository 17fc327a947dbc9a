/*
 * Reads a dropped .qvd or .mat file and sorts its content into a dictionary whose "kind" tells the
 * receiver how to use it. readDroppedQvdMatPayload is the entry: it checks the file, then sends
 * .mat files through a selective read with a full read as fallback, and other extensions to the
 * QVD reader. Content read whole is classified by qvdMatPayloadFromData, while a selective read
 * that finds something builds its payload directly. The size check comes after both routes, so it
 * sees the finished payload either way.
 */
#include "loading/dropped_payload.h"

#include "loading/drop_routing.h"
#include "loading/loading_log.h"

#include "qorvex/core/errors.h"

namespace strataview::loading {

using qorvex::FileIO;
using qorvex::Value;
using qorvex::ValueDict;

namespace {

// Both the selective and the full MAT route look for the OCT volume under these names. A name
// added here helps the selective read only if the caller's matNames has it too.
const QStringList kOctNames{QStringLiteral("oct"), QStringLiteral("imgMat"), QStringLiteral("imageMat")};
const QStringList kOctaNames{QStringLiteral("octa"), QStringLiteral("octaMat"), QStringLiteral("imageMatAg")};

Value entry(const ValueDict& d, const char* key) { return d.value(QString::fromLatin1(key)); }

bool has(const ValueDict& d, const char* key) { return d.find(QString::fromLatin1(key)) != nullptr; }

Value arrayOrNull(const Value& v) { return v.isArray() && v.asArray() ? v : Value(); }

Value volumeValue(const qorvex::ArrayPtr& a) { return a ? Value(a) : Value(); }

// "curve" ?? "seg" ?? the dictionary itself when it is a curve set.
Value storedCurve(const ValueDict& data) {
    Value curve = entry(data, "curve");
    if (curve.isNull()) curve = entry(data, "seg");
    // Both keys are needed before the dictionary itself passes as a curve set. With "volume_size"
    // alone the result stays null, and matCurveFromDict goes back to the file instead.
    if (curve.isNull() && has(data, "curves") && has(data, "volume_size")) curve = Value(data);
    return curve;
}

ValueDict kindOnly(const char* kind) { return ValueDict{{QStringLiteral("kind"), QString::fromLatin1(kind)}}; }

}  // namespace

Value unwrapQvdMatValue(const Value& value) {
    if (!value.isDict()) return value;
    const ValueDict& d = value.asDict();
    // The size test comes first so that entry 0 is read only when it exists. A dictionary with
    // "data" and one more key is returned whole, since unwrapping would lose the other key.
    if (d.size() == 1 && d.keyAt(0) == QLatin1String("data") && d.valueAt(0).isArray() && d.valueAt(0).asArray())
        return d.valueAt(0);
    return value;
}

ValueDict convertMatSelected(const ValueDict& selected) {
    ValueDict out;
    for (int i = 0; i < selected.size(); ++i) {
        Value v = selected.valueAt(i);
        try {
            // If the call throws, the assignment does not happen and v keeps the raw value, so one
            // variable that cannot be converted does not cost the others.
            v = FileIO::_convert_matlab_struct_to_dict(v);
        } catch (const std::exception&) {
        }
        out.insert(selected.keyAt(i), std::move(v));
    }
    return out;
}

Value matCurveFromDict(const ValueDict& data, const QString& path, const qorvex::ProgressCallback& progress) {
    const Value curve = storedCurve(data);
    if (!curve.isNull()) return unwrapQvdMatValue(curve);
    if (!has(data, "volume_size") && !has(data, "permute")) return {};
    try {
        // Reads from path, not from data, so path must be the file data came from. A failure gives
        // null and not an exception, which leaves the volumes of the same file usable.
        const qorvex::CurveSetPtr set = FileIO::read_curve_mat_file(path, progress);
        return set ? set->toValue() : Value();
    } catch (const std::exception& e) {
        qCDebug(lcLoading, "Curve MAT read failed: %s", e.what());
        return {};
    }
}

ValueDict qvdMatPayloadFromData(const Value& data, const QString& path, const QString& ext) {
    if (data.isNull()) return kindOnly("error");
    if (data.isArray()) return ValueDict{{QStringLiteral("kind"), QStringLiteral("bare")}, {QStringLiteral("value"), data}};
    if (!data.isDict()) return kindOnly("unsupported");
    const Value unwrapped = unwrapQvdMatValue(data);
    if (unwrapped.isArray())
        return ValueDict{{QStringLiteral("kind"), QStringLiteral("bare")}, {QStringLiteral("value"), unwrapped}};
    const ValueDict& d = data.asDict();
    Value oct, octa, curve;
    if (ext == QLatin1String(".mat")) {
        oct = volumeValue(FileIO::mat_volume_from_dict(d, kOctNames, {}, QStringLiteral("OCT")));
        octa = volumeValue(FileIO::mat_volume_from_dict(d, kOctaNames, {}, QStringLiteral("OCTA")));
        curve = matCurveFromDict(d, path);
    } else {
        oct = unwrapQvdMatValue(entry(d, "oct"));
        octa = unwrapQvdMatValue(entry(d, "octa"));
        curve = unwrapQvdMatValue(storedCurve(d));
    }
    // The kind is "dict" even when all three entries are null, so the receiver has to test each
    // one. An "oct" entry of a QVD file that holds text, for example, ends as null.
    return ValueDict{{QStringLiteral("kind"), QStringLiteral("dict")},
                     {QStringLiteral("oct"), arrayOrNull(oct)},
                     {QStringLiteral("octa"), arrayOrNull(octa)},
                     {QStringLiteral("curve"), curve}};
}

ValueDict readDroppedMatPayload(const QString& path, const QStringList& matNames, const qorvex::ProgressCallback& progress) {
    ValueDict selected;
    try {
        selected = FileIO::_mat_load_selected(path, matNames, progress);
    } catch (const qorvex::ValueError& e) {
        // A ValueError leads on to the full read, while the handler below ends with an error
        // payload. This one must stay first, or the general handler would take the ValueError as
        // well.
        qCDebug(lcLoading, "Selective MAT read failed; falling back to full read: %s", e.what());
        selected.clear();
    } catch (const std::exception& e) {
        // A file that cannot be read (damaged, its reader stopped) is not
        // read a second time whole.
        qCCritical(lcLoading, "Failed to read dropped .mat file: %s", e.what());
        return ValueDict{{QStringLiteral("kind"), QStringLiteral("error")}, {QStringLiteral("reason"), QString::fromUtf8(e.what())}};
    }
    if (!selected.isEmpty()) {
        const ValueDict data = convertMatSelected(selected);
        const qorvex::ArrayPtr oct = FileIO::mat_volume_from_dict(data, kOctNames, progress, QStringLiteral("OCT"));
        const qorvex::ArrayPtr octa = FileIO::mat_volume_from_dict(data, kOctaNames, progress, QStringLiteral("OCTA"));
        const Value curve = matCurveFromDict(data, path, progress);
        // Variables may have been found and still give no volume and no curve; then control leaves
        // this block and the whole file is read.
        if (oct || octa || !curve.isNull())
            return ValueDict{{QStringLiteral("kind"), QStringLiteral("dict")},
                             {QStringLiteral("oct"), volumeValue(oct)},
                             {QStringLiteral("octa"), volumeValue(octa)},
                             {QStringLiteral("curve"), curve}};
    }
    ValueDict data;
    try {
        data = FileIO::read_mat_file(path, std::nullopt, progress);
    } catch (const std::exception& e) {
        qCCritical(lcLoading, "Failed to read dropped .mat file: %s", e.what());
        return ValueDict{{QStringLiteral("kind"), QStringLiteral("error")},
                         {QStringLiteral("reason"), QString::fromUtf8(e.what())}};
    }
    return qvdMatPayloadFromData(Value(std::move(data)), path, QStringLiteral(".mat"));
}

ValueDict readDroppedQvdMatPayload(const QString& path, const QStringList& matNames, const qorvex::ProgressCallback& progress) {
    const QString ext = lowerExtension(path);
    const auto prog = [&](int percent, const QString& text) {
        if (progress) progress(percent, text);
    };
    prog(5, QStringLiteral("Reading %1 file...").arg(ext));
    ValueDict payload;
    // Returns before any read is tried. This skips the end of the function, so "file_path" and
    // "ext" are filled in here, as in the QVD failure below.
    if (const QString problem = fileReadProblem(path); !problem.isEmpty()) {
        qCWarning(lcLoading, "Dropped %s file %s not read: %s", qUtf8Printable(ext), qUtf8Printable(path),
                  qUtf8Printable(problem));
        return ValueDict{{QStringLiteral("kind"), QStringLiteral("error")},
                         {QStringLiteral("file_path"), path},
                         {QStringLiteral("ext"), ext},
                         {QStringLiteral("reason"), problem}};
    }
    if (ext == QLatin1String(".mat")) {
        payload = readDroppedMatPayload(path, matNames, prog);
    } else {
        Value data;
        try {
            data = FileIO::read_qvd_file(path);
        } catch (const std::exception& e) {
            qCCritical(lcLoading, "Failed to read dropped %s file: %s", qUtf8Printable(ext), e.what());
            return ValueDict{{QStringLiteral("kind"), QStringLiteral("error")},
                             {QStringLiteral("file_path"), path},
                             {QStringLiteral("ext"), ext},
                             {QStringLiteral("reason"), QString::fromUtf8(e.what())}};
        }
        payload = qvdMatPayloadFromData(data, path, ext);
    }
    // All the arrays a file yields together stay under the read size cap.
    if (const std::int64_t bytes = valueArrayBytes(Value(payload)); bytes > FileIO::readSizeCap()) {
        qCWarning(lcLoading, "Dropped %s file %s holds %lld bytes of arrays, past the size limit",
                  qUtf8Printable(ext), qUtf8Printable(path), static_cast<long long>(bytes));
        // The oversized payload is replaced whole, so its arrays are not passed on. A total equal
        // to the cap is still accepted.
        payload = ValueDict{{QStringLiteral("kind"), QStringLiteral("error")},
                            {QStringLiteral("reason"), QStringLiteral("its arrays hold %1 bytes, past the size limit of %2 bytes")
                                                           .arg(bytes)
                                                           .arg(FileIO::readSizeCap())}};
    }
    prog(95, QStringLiteral("Preparing data..."));
    // Here "file_path" is added only if absent, while "ext" is overwritten either way. Error
    // payloads from the MAT read and from the size check also pass here and get both keys.
    if (!payload.find(QStringLiteral("file_path"))) payload.insert(QStringLiteral("file_path"), path);
    payload[QStringLiteral("ext")] = ext;
    return payload;
}

// Walks lists and dictionaries to any depth and adds up element count times element size, so a 2 x
// 3 x 4 array of 8-byte items counts 192. An array that appears under two keys is counted twice.
// Null array pointers count 0.
std::int64_t valueArrayBytes(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Array:
        return value.asArray() ? value.asArray()->size() * static_cast<std::int64_t>(value.asArray()->itemSize()) : 0;
    case Value::Kind::List: {
        std::int64_t n = 0;
        for (const Value& v : value.asList()) n += valueArrayBytes(v);
        return n;
    }
    case Value::Kind::Dict: {
        std::int64_t n = 0;
        for (int i = 0; i < value.asDict().size(); ++i) n += valueArrayBytes(value.asDict().valueAt(i));
        return n;
    }
    default: return 0;
    }
}

}  // namespace strataview::loading
