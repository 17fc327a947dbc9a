#pragma once
// Streamed HTTP download of one file with console progress.

#include "utils/weightstore/cache_folder.h"
#include "utils/weightstore/weightstore.h"

#include <QString>

#include <chrono>
#include <functional>

namespace weightstore {

// How long, and whether, the downloads of one request may go on: one
// deadline over all its transfers, and a cancel question polled while
// waiting on the network.
class DownloadBudget {
public:
    DownloadBudget() = default;  // no deadline, never cancelled
    DownloadBudget(int totalMs, std::function<bool()> cancelled);
    // Raises qorvex::HostError once cancelled or past the deadline.
    void check() const;
    // The longest wait before the next check(), at most `ms`.
    long waitMs(long ms) const;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline_ = Clock::time_point::max();
    int totalMs_ = 0;
    std::function<bool()> cancelled_;
};

// Writes "\r  <description>: <done> / <total> MB (<pct>%)" (a line end once
// done reaches total) or, with total 0, "\r  <description>: <done> MB".
void _report_progress(const Console& console, const QString& description, qint64 done,
                      qint64 total);

// GETs `url` (http or https only, also on redirects) into `name` + ".part" in
// the opened cache folder, reporting progress, and renames it onto `name` in
// that folder when the stream has ended. Raises qorvex::HostError on a
// refused URL, a connection failure, a time-out, an error status, a bad
// Content-Length, a body larger or shorter than announced or larger than the
// size cap, a file error, or when the budget ends it. The ".part" file is
// removed on leaving unless `name` exists.
void _download_file(const QString& url, const CacheFolder& folder, const QString& name,
                    const QString& description, const HttpSettings& http, const Console& console,
                    const DownloadBudget& budget = {});

}  // namespace weightstore
