// Readers of formats we have no public description of.

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"
#include "qorvex/utils/fileio_common.h"

namespace qorvex {

using namespace fileio;

namespace {

// Never returns normally: the HostError thrown here is the only way out, and [[noreturn]] lets the
// readers below end without a return statement.
[[noreturn]] void noReader(const QString& path) {
    QString ext = splitext(path).second.toLower();
    // A path without an extension reads "for these files". Both values go into one arg call, so a
    // "%1" inside the path is not substituted again.
    throw HostError(QStringLiteral("No built-in reader for %1 files (%2): the format is proprietary; "
                                   "a custom loader script can read such files")
                        .arg(ext.isEmpty() ? QStringLiteral("these") : QStringLiteral("\"%1\"").arg(ext), quoted(path)));
}

}  // namespace

ArrayPtr FileIO::read_foct_file(const QString& path, const ProgressCallback&) { noReader(path); }
ArrayPtr FileIO::read_ioct_file(const QString& path, const ProgressCallback&) { noReader(path); }
ArrayPtr FileIO::read_ssada_file(const QString& path, const ProgressCallback&) { noReader(path); }
ArrayPtr FileIO::read_octa_file(const QString& path, const ProgressCallback&) { noReader(path); }

// Unlike the array readers above, this does not throw: callers get a null pointer and must check
// for it.
CurveSetPtr FileIO::read_curve_dicom_file(const QString& path) {
    qCInfo(lcFileIO, "DICOM file %s: no curve encoding in DICOM is defined; nothing read", qUtf8Printable(quoted(path)));
    return nullptr;
}

}  // namespace qorvex
