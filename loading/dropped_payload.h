#pragma once
// The background reader of a dropped ".qvd" or ".mat" file. It looks in the
// file for an OCT volume, an OCTA volume and a segmentation, or for one bare
// array, and returns the DroppedPayload dictionary the window applies on the
// GUI thread:
//   "kind": "error" | "unsupported" | "bare" | "dict"
//   "value": the array ("bare")
//   "oct", "octa": arrays or null, "curve": the segmentation value or null ("dict")
//   "file_path", "ext": the dropped path and its lower-cased extension
// A MAT file is first read selectively (only the names the caller lists);
// the whole file is read only when that finds nothing usable. Runs on any
// thread, touches no window state; the arrays the readers returned are put
// in as they are.

#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace strataview::loading {

// A dictionary whose only key is "data" and whose "data" is an array stands
// for that array; every other value is returned unchanged.
qorvex::Value unwrapQvdMatValue(const qorvex::Value& value);

// The whole reader: progress 5 "Reading <ext> file...", the read, 95
// "Preparing data...". A read that fails gives an "error" payload (logged).
// `matNames` are the variables of the selective MAT read.
qorvex::ValueDict readDroppedQvdMatPayload(const QString& path, const QStringList& matNames,
                                           const qorvex::ProgressCallback& progress = {});

// The MAT read (no "file_path" and "ext").
qorvex::ValueDict readDroppedMatPayload(const QString& path, const QStringList& matNames,
                                        const qorvex::ProgressCallback& progress);
// Each value through FileIO::_convert_matlab_struct_to_dict; the raw value
// when that fails.
qorvex::ValueDict convertMatSelected(const qorvex::ValueDict& selected);
// The segmentation value of a read dictionary: "curve", else "seg", else the
// dictionary itself when it holds "curves" and "volume_size" (unwrapped);
// else, for a file whose curve set is stored as separate variables
// ("volume_size" or "permute" present), the set read from the file. Null
// when there is none.
qorvex::Value matCurveFromDict(const qorvex::ValueDict& data, const QString& path,
                               const qorvex::ProgressCallback& progress = {});
// Classifies a file's content (no "file_path" and "ext").
qorvex::ValueDict qvdMatPayloadFromData(const qorvex::Value& data, const QString& path, const QString& ext);

// Bytes held by the arrays anywhere inside `value`.
std::int64_t valueArrayBytes(const qorvex::Value& value);

}  // namespace strataview::loading
