/*
 * Turns a file into named workspace values by picking a reader from the lower-cased suffix. Names
 * pass through one validator, whether they come from the file name or from inside a MAT file. An
 * unsupported suffix or a missing curve set ends in an exception instead of an empty dictionary.
 */
#include "workspace_files.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <QFileInfo>

namespace {
QString variableName(const QString& text) { return qorvex::DataProcessing::validate_variable_name(text, "data"); }
}  // namespace

qorvex::ValueDict workspaceVariablesOf(const QString& path) {
    using qorvex::FileIO;
    const QFileInfo info(path);
    const QString ext = info.suffix().toLower();
    // completeBaseName drops only the last suffix, so scan.v2.tif goes into the validator as
    // scan.v2.
    const QString name = variableName(info.completeBaseName());
    qorvex::ValueDict vars;
    if (ext == "mat") {
        const auto dict = FileIO::read_mat_file(path);
        for (int i = 0; i < dict.size(); ++i) vars.insert(variableName(dict.keyAt(i)), dict.valueAt(i));
    } else if (ext == "tif" || ext == "tiff") {
        vars.insert(name, FileIO::read_stack_image_file(path).image);
    } else if (ext == "dcm") {
        vars.insert(name, FileIO::read_dicom_file(path, false));
    } else if (ext == "json") {
        const auto set = FileIO::read_curve_json_file(path);
        if (!set) throw qorvex::HostError(QStringLiteral("%1 holds no curve set").arg(path));
        vars.insert(name, set->toValue());
    } else if (ext == "qvd") {
        vars.insert(name, FileIO::read_qvd_file(path));
    } else {
        throw qorvex::HostError(QStringLiteral("%1: no reader for this kind of file").arg(path));
    }
    return vars;
}
