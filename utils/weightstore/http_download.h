#pragma once
// Streamed HTTP download of one file with console progress.

#include "utils/weightstore/cache_folder.h"
#include "utils/weightstore/weightstore.h"

#include <QString>

namespace weightstore {

// Writes "\r  <description>: <done> / <total> MB (<pct>%)" (a line end once
// done reaches total) or, with total 0, "\r  <description>: <done> MB".
void _report_progress(const Console& console, const QString& description, qint64 done,
                      qint64 total);

// GETs `url` (http or https only, also on redirects) into `name` + ".part" in
// the opened cache folder, reporting progress, and renames it onto `name` in
// that folder when the stream has ended. Raises qorvex::HostError on a
// refused URL, a connection failure, a time-out, an error status, a bad
// Content-Length, a body larger than announced or than the size cap, or a
// file error. The ".part" file is removed on leaving unless `name` exists.
void _download_file(const QString& url, const CacheFolder& folder, const QString& name,
                    const QString& description, const HttpSettings& http, const Console& console);

}  // namespace weightstore
