#pragma once
// JSON text to a Value tree in one pass (not part of the API).

#include "qorvex/core/value.h"

#include <QByteArray>
#include <QString>

namespace qorvex::fileio {

// The Value tree of the JSON document `bytes` (read from `path`), built as
// it is parsed, in time linear in its size. Dictionaries keep their keys in
// order (a repeated key keeps its place and takes the last value);
// rectangular nests of number lists, two levels deep or more, become
// float64 arrays (null as NaN); other lists are lists. ValueError naming
// `path` for text that is not JSON, and, as soon as the parse reaches it,
// for a document nested more than 64 deep or holding more than 2^20 lists
// and dictionaries, or more than 2^20 dictionary entries and list items
// outside number arrays: no curve file needs as many.
Value parseJsonValues(const QByteArray& bytes, const QString& path);

}  // namespace qorvex::fileio
