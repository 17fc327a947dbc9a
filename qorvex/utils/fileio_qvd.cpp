// qvd files: the host's data files (layout in qvd_layout.h).

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/hdf5_in_process.h"
#include "qorvex/utils/hdf5_reader.h"
#include "qorvex/utils/qvd_layout.h"

namespace qorvex {

using namespace fileio;

namespace {

// Accepts a curve set at the top level or one level down, under "curve" or else "seg". Unusable
// content is logged and gives null rather than an exception, so callers must test the result.
CurveSetPtr curveSetOf(const Value& content, const QString& path, const char* kind) {
    QString why = QStringLiteral("the content is not a dictionary");
    if (content.isDict()) {
        const auto& d = content.asDict();
        // A dictionary with "curves" is judged by itself alone; the wrappers are not tried if it
        // fails.
        if (d.contains(QStringLiteral("curves"))) {
            if (auto set = validate_curve(content, &why)) return set;
        } else {
            // Stays the logged reason unless a wrapper dictionary is found, whose own complaint
            // replaces it.
            why = QStringLiteral("no \"curves\" dictionary");
            for (const char* wrapper : {"curve", "seg"})
                if (const Value* w = d.find(QString::fromLatin1(wrapper)); w && w->isDict())
                    if (auto set = validate_curve(*w, &why)) return set;
        }
    }
    qCWarning(lcFileIO, "%s file %s holds no usable curve set: %s", kind, qUtf8Printable(quoted(path)), qUtf8Printable(why));
    return nullptr;
}

}  // namespace

Value fileio::readQvdInProcess(const QString& path) {
    std::lock_guard lock(hdf5Mutex());
    auto file = qvd::H5File::open(path);
    ValueDict content = qvd::readDict(file.root(), path);
    // Undoes the wrapping by write_qvd_file: with the marker, the value itself is returned instead
    // of the dictionary around it.
    if (qvd::readTextAttribute(file.root(), "qorvex_root") == QLatin1String("value")) return content.value(QStringLiteral("value"));
    return content;
}

Value FileIO::read_qvd_file(const QString& path) { return readInReaderProcess(path, "qvd"); }

CurveSetPtr FileIO::read_curve_qvd_file(const QString& path) { return curveSetOf(read_qvd_file(path), path, "qvd"); }

void FileIO::write_qvd_file(const QString& path, const Value& value, const QString& compression) {
    const auto c = qvd::compressionFromText(compression);
    AtomicTarget target(path);
    {
        std::lock_guard lock(hdf5Mutex());
        auto file = qvd::H5File::create(target.tempPath(), path);
        qvd::writeTextAttribute(file.root(), "qorvex_format", QStringLiteral("qvd"));
        qvd::writeTextAttribute(file.root(), "qorvex_version", QStringLiteral("1"));
        if (value.isDict()) {
            qvd::writeDict(file.root(), value.asDict(), c);
        } else {
            // The root holds a dictionary, so 3.5 is stored as {"value": 3.5} with this marker. A
            // real dictionary {"value": 3.5} gets no marker and so comes back as a dictionary.
            qvd::writeTextAttribute(file.root(), "qorvex_root", QStringLiteral("value"));
            qvd::writeDict(file.root(), ValueDict{{QStringLiteral("value"), value}}, c);
        }
        // Closed explicitly while the lock is held, so the file is finished before commit puts it
        // in place.
        file.close();
    }
    target.commit();
}

void FileIO::write_curve_qvd_file(const QString& path, const CurveSetPtr& set, const QString& compression) {
    // Checked first because toValue is called through the pointer.
    if (!set) throw ValueError(QStringLiteral("no curve set to save"));
    write_qvd_file(path, set->toValue(), compression);
}

}  // namespace qorvex
