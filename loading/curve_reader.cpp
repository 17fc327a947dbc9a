/*
 * Finds a curve set in a file or in a value already in memory, and leaves it to the core validator
 * or a format reader to decide whether it is usable. loadCurveFile picks the reader by extension
 * and turns exceptions into a null result, while MAT files go through up to three attempts in
 * readMatCurve. curveSetOfValue handles values and unwraps a wrapping dictionary first.
 */
#include "loading/curve_reader.h"

#include "loading/loading_log.h"

#include "qorvex/core/pytext.h"
#include "qorvex/qvdimage/ext_results.h"

#include <QFileInfo>

namespace strataview::loading {

namespace {

qorvex::CurveSetPtr readMatCurve(const QString& path, const qorvex::ProgressCallback& progress) {
    using qorvex::FileIO;
    const qorvex::ValueDict data =
        FileIO::read_mat_file(path, QStringList{"curve", "volume_size", "permute", "flip"}, progress);
    if (const qorvex::Value* wrapped = data.find(QStringLiteral("curve")); wrapped && wrapped->isDict())
        if (auto set = qorvex::validate_curve(*wrapped)) return set;
    // A set saved at the top level of the file; when the whole file is no
    // curve set, the curve MAT reader gathers its boundaries.
    if (const qorvex::Value* size = data.find(QStringLiteral("volume_size")); size && !size->isNull()) {
        // A non-null volume_size serves as the sign of a top-level set. The file is then read
        // again with no name filter, because the first read asked for only four variables.
        const qorvex::ValueDict full = FileIO::read_mat_file(path, std::nullopt, progress);
        if (auto set = qorvex::validate_curve(qorvex::Value(full))) return set;
    }
    return FileIO::read_curve_mat_file(path, progress);
}

}  // namespace

qorvex::CurveSetPtr loadCurveFile(const QString& path, const qorvex::ProgressCallback& progress, QString* error) {
    try {
        // A missing path is no error here: the result is null, and error keeps whatever text it
        // had.
        if (path.isEmpty() || !QFileInfo(path).isFile()) return nullptr;
        const QString ext = qorvex::splitext(path).second.toLower();
        if (ext == ".json") return qorvex::FileIO::read_curve_json_file(path);
        if (ext == ".dcm") return qorvex::FileIO::read_curve_dicom_file(path);
        if (ext == ".mat") return readMatCurve(path, progress);
        if (ext == ".qvdimage" || ext == ".qvdimg" || ext == ".qi")
            return qorvex::curve_of(qorvex::load_extension_data(path));
        if (ext == ".qvd") return qorvex::FileIO::read_curve_qvd_file(path);
        return nullptr;
    } catch (const std::exception& e) {
        qCCritical(lcLoading, "Error loading curve file: %s", e.what());
        if (error) *error = QString::fromUtf8(e.what());
        return nullptr;
    }
}

qorvex::CurveSetPtr curveSetOfValue(const qorvex::Value& value, QString* why) {
    if (value.isDict()) {
        const qorvex::Value* inner = value.asDict().find(QStringLiteral("curve"));
        // A dictionary that also has "curves" is validated whole, so its "curve" entry is not
        // mistaken for a wrapped set.
        if (inner && inner->isDict() && !value.asDict().contains(QStringLiteral("curves"))) {
            qCDebug(lcLoading, "Extracted curve data from 'curve' wrapper");
            return qorvex::validate_curve(*inner, why);
        }
    }
    return qorvex::validate_curve(value, why);
}

}  // namespace strataview::loading
