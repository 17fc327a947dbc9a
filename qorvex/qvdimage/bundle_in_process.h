#pragma once
// The reads of image bundles as they run in the reader process
// (hdf5_reader_main.cpp), which load_extension_data and the fields' payloads
// hand the file to (qorvex/utils/hdf5_reader.h). Not part of the API.

#include "qorvex/core/value.h"

namespace qorvex::bundle {

// {"ext_id", "modality", "fields": [[name, content kind, summary], ...]}.
Value readDescriptionInProcess(const QString& path);

// The payload of field `index`, checked against its `name` and `kind`.
Value readPayloadInProcess(const QString& path, int index, const QString& name, const QString& kind);

}  // namespace qorvex::bundle
