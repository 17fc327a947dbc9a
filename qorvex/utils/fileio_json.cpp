// JSON curve files: parsed in the reader process, checked here.

#include "qorvex/core/errors.h"
#include "qorvex/utils/file_decoders.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/hdf5_reader.h"
#include "qorvex/utils/json_values.h"

#include <QFile>

namespace qorvex {

using namespace fileio;

Value fileio::readJsonInProcess(const QString& path) {
    requireFile(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw HostError(QStringLiteral("Cannot read JSON file %1: %2").arg(quoted(path), f.errorString()));
    // Text takes far more room than the numbers it holds: the cap on the text
    // also bounds the arrays made from it.
    if (f.size() > FileIO::readSizeCap()) throw ValueError(QStringLiteral("JSON file %1 is past the size limit").arg(quoted(path)));
    return parseJsonValues(f.readAll(), path);
}

CurveSetPtr FileIO::read_curve_json_file(const QString& path) {
    requireFile(path);
    const Value content = readInReaderProcess(path, "json");
    QString why;
    if (auto set = validate_curve(content, &why)) return set;
    throw ValueError(QStringLiteral("JSON file %1 holds no usable curve set: %2").arg(quoted(path), why));
}

}  // namespace qorvex
