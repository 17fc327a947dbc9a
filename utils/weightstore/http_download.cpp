/*
 * Downloads one URL into a cache folder with libcurl, on the calling thread, and gives the file
 * its final name only once it is complete. _download_file checks the URL and calls fetchInto,
 * which ties a FreshFile to a Transfer and lets runTransfer drive the request. The curl callbacks
 * feed that Transfer: headers set the expected length, while body bytes are regrouped, written and
 * reported. An error inside a callback is stored in the Transfer and raised after curl has
 * returned. DownloadBudget is asked on each turn of the loop about cancellation and the overall
 * deadline.
 */
#include "utils/weightstore/http_download.h"

#include "utils/weightstore/store_layout.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"

#include <QByteArray>
#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

namespace weightstore {

namespace {

using Clock = std::chrono::steady_clock;
using qorvex::HostError;

constexpr double BYTES_PER_MB = 1048576.0;
// Twenty times BYTES_PER_MB: without a known length, progress is reported about every 20 MB.
constexpr qint64 UNKNOWN_LENGTH_STEP = 20971520;
constexpr long MAX_REDIRECTS = 5;

// 2000 gives "2 s" and 1500 gives "1500 ms".
QString describeMs(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// An empty value gives 0, which Transfer takes as an unknown length. The pattern rejects what
// toLongLong alone would accept, such as "-5"; a number too big for 64 bits clears ok and raises
// as well.
qint64 parseContentLength(const QByteArray& value)
{
    if (value.isEmpty())
        return 0;
    static const QRegularExpression digits(QStringLiteral("\\A\\+?[0-9]+\\z"));
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    if (!digits.match(QString::fromLatin1(value)).hasMatch() || !ok)
        throw HostError(QStringLiteral("Invalid Content-Length: %1")
                            .arg(qorvex::pyTextRepr(QString::fromLatin1(value))));
    return length;
}

// Loopback never goes through a proxy; the user's own exceptions are kept.
QByteArray noProxyList()
{
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    if (list.trimmed() == "*")
        return "*";
    const QByteArray loopback = "localhost,127.0.0.1,::1";
    return list.trimmed().isEmpty() ? loopback : list + ',' + loopback;
}

// One transfer's progress, shared with the libcurl callbacks. The body is
// regrouped into DOWNLOAD_CHUNK-byte reads, the unit of the progress rule.
struct Transfer {
    Transfer(FreshFile& out, const Console& console, const QString& description, qint64 maxBytes)
        : out(out), console(console), description(description), maxBytes(maxBytes)
    {
    }

    // Held by reference: the file, the console and the description must outlive the transfer.
    FreshFile& out;
    const Console& console;
    const QString& description;
    const qint64 maxBytes;

    // 0 means that no length is known.
    qint64 total = 0;
    // Bytes handed over by curl. done counts the bytes written, and so trails by what still waits
    // in pending.
    qint64 received = 0;
    qint64 done = 0;
    int lastPercent = 0;
    qint64 nextMark = UNKNOWN_LENGTH_STEP;
    QByteArray pending;
    QString failure;
    bool cut = false;  // the connection ended before the announced length
    bool connected = false;
    Clock::time_point lastActivity = Clock::now();

    void writeRead(const char* data, qint64 size)
    {
        out.write(data, size);
        done += size;
        if (total != 0) {
            // Rounded down; a report needs a gain of 5 points or the end. After a report at 5, 9
            // stays silent and 10 is shown.
            const int percent = int(done * 100 / std::max<qint64>(total, 1));
            if (percent >= lastPercent + 5 || done >= total) {
                _report_progress(console, description, done, total);
                lastPercent = percent;
            }
        } else if (done >= nextMark) {
            _report_progress(console, description, done, 0);
            nextMark += UNKNOWN_LENGTH_STEP;
        }
    }

    void takeBody(const char* data, qint64 size)
    {
        // Both limits are tested before the bytes are buffered, so the excess is not written.
        // maxBytes also covers a body whose length was never announced.
        received += size;
        if (total != 0 && received > total)
            throw HostError(QStringLiteral("The server sent more than the announced %1 bytes").arg(total));
        if (received > maxBytes)
            throw HostError(QStringLiteral("The download exceeds the size limit of %1 bytes").arg(maxBytes));
        pending.append(data, size);
        // Used bytes are dropped once after the loop, which avoids moving the remainder for each
        // block.
        qsizetype used = 0;
        while (pending.size() - used >= DOWNLOAD_CHUNK) {
            writeRead(pending.constData() + used, DOWNLOAD_CHUNK);
            used += DOWNLOAD_CHUNK;
        }
        pending.remove(0, used);
    }

    // Writes the tail that is shorter than DOWNLOAD_CHUNK. It must run after the transfer and
    // before the file is closed.
    void finish()
    {
        if (!pending.isEmpty())
            writeRead(pending.constData(), pending.size());
        pending.clear();
    }
};

// Exceptions must not pass through curl's C code. They become a failure text and a return value
// that differs from the byte count, which makes curl abort.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        t->lastActivity = Clock::now();
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        const qsizetype colon = line.indexOf(':');
        // A status line starts a new response, so the length given with a redirect is not applied
        // to the body that follows it.
        if (line.startsWith("HTTP/"))
            t->total = 0;
        else if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            t->total = parseContentLength(line.mid(colon + 1).trimmed());
        return bytes;
    } catch (const std::exception& e) {
        t->failure = QString::fromUtf8(e.what());
        return 0;
    }
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        t->lastActivity = Clock::now();
        t->takeBody(data, qint64(bytes));
        return bytes;
    } catch (const std::exception& e) {
        t->failure = QString::fromUtf8(e.what());
        return CURL_WRITEFUNC_ERROR;
    }
}

// curl calls this when a connection is up, before the request is sent. Restarting lastActivity
// keeps the time spent connecting from counting as idle time.
int onConnected(void* user, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Global initialisation is not thread-safe in every libcurl, so first downloads on several threads
// must meet in one call_once.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An easy handle driven through a multi handle on the calling thread, so the
// wait for data can be bounded to the millisecond.
class CurlSession {
public:
    CurlSession() : easy_(curl_easy_init()), multi_(curl_multi_init())
    {
        // A constructor that throws runs no destructor, so whichever handle was created is freed
        // here.
        if (!easy_ || !multi_) {
            release();
            throw HostError(QStringLiteral("Cannot start the HTTP client"));
        }
    }
    ~CurlSession() { release(); }
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }
    void start()
    {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            throw HostError(QStringLiteral("Cannot start the HTTP request"));
        added_ = true;
    }

private:
    // The easy handle must leave the multi handle before either is cleaned up; added_ tells
    // whether it was ever joined.
    void release()
    {
        if (added_)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_)
            curl_easy_cleanup(easy_);
        if (multi_)
            curl_multi_cleanup(multi_);
        easy_ = nullptr;
        multi_ = nullptr;
        added_ = false;
    }

    CURL* easy_;
    CURLM* multi_;
    bool added_ = false;
};

// Returns normally both for a complete body and for one that was cut short, which t.cut marks;
// other failures raise. The last bytes may still wait in t.pending on return.
void runTransfer(const QString& url, Transfer& t, const HttpSettings& http, const DownloadBudget& budget)
{
    initCurlOnce();
    CurlSession session;
    CURL* c = session.easy();
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray noProxy = noProxyList();

    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Holds redirects to the same two schemes as the first URL.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Statuses of 400 and above become errors, so an error page is not saved as the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(http.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(DOWNLOAD_CHUNK));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(http.maxChunkBytes));
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
    session.start();

    const auto readTimeout = std::chrono::milliseconds(http.readTimeoutMs);
    for (;;) {
        budget.check();
        int running = 0;
        if (curl_multi_perform(session.multi(), &running) != CURLM_OK)
            throw HostError(QStringLiteral("The HTTP client failed"));
        if (running == 0)
            break;
        long waitMs = 1000;
        if (t.connected) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - t.lastActivity);
            if (idle >= readTimeout)
                throw HostError(QStringLiteral("Read timed out: no data for %1")
                                    .arg(describeMs(http.readTimeoutMs)));
            // Sleeps no longer than the read timeout has left. With a timeout of 30000 ms, 29600
            // ms idle gives 400, while 100 ms idle leaves 29900, cut to 1000.
            waitMs = std::clamp<long>(long((readTimeout - idle).count()), 1, 1000);
        }
        curl_multi_poll(session.multi(), nullptr, 0, int(budget.waitMs(waitMs)), nullptr);
    }

    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(session.multi(), &left)) {
        if (msg->msg == CURLMSG_DONE)
            result = msg->data.result;
    }
    // Tested before curl's own result, which would only say that a callback stopped the transfer.
    if (!t.failure.isEmpty())
        throw HostError(t.failure);
    // A body that ends short of its Content-Length is kept until its
    // progress is reported, then refused.
    t.cut = result == CURLE_PARTIAL_FILE;
    if (result != CURLE_OK && !t.cut)
        throw HostError(QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result)));
}

void fetchInto(const QString& url, const CacheFolder& folder, const QString& temp,
               const QString& description, const HttpSettings& http, const Console& console,
               const DownloadBudget& budget)
{
    FreshFile out(folder, temp);
    Transfer t(out, console, description, http.maxChunkBytes);
    runTransfer(url, t, http, budget);
    // The order matters: finish() writes the tail, and close() brings out late write errors before
    // the caller renames the file.
    t.finish();
    out.close();
    // Covers a body that fell short: with 470 of 1000 bytes written, this reports 47% before the
    // cut is raised.
    if (t.total != 0 && t.lastPercent < 100)
        _report_progress(console, description, t.done, t.total);
    if (t.cut)
        throw HostError(t.total != 0 ? QStringLiteral("The download of %1 was cut off after %2 of %3 bytes")
                                           .arg(description).arg(t.done).arg(t.total)
                                     : QStringLiteral("The download of %1 was cut off after %2 bytes")
                                           .arg(description).arg(t.done));
}

// Does nothing while dest exists; a temporary file left then is replaced by FreshFile on the next
// download of that name.
void removeLeftoverTemp(const CacheFolder& folder, const QString& temp, const QString& dest)
{
    if (folder.hasEntry(temp) && !folder.hasEntry(dest))
        folder.remove(temp);
}

}  // namespace

// The deadline is fixed here, so one budget passed to several downloads limits them together.
DownloadBudget::DownloadBudget(int totalMs, std::function<bool()> cancelled)
    : deadline_(Clock::now() + std::chrono::milliseconds(totalMs)), totalMs_(totalMs), cancelled_(std::move(cancelled))
{
}

// Cancellation is asked first, so it is the reason given when the deadline has passed too.
void DownloadBudget::check() const
{
    if (cancelled_ && cancelled_())
        throw HostError(QStringLiteral("The download was cancelled"));
    if (Clock::now() >= deadline_)
        throw HostError(QStringLiteral("The download did not finish within %1").arg(describeMs(totalMs_)));
}

// Shortens a wait so that the next check() comes in time. Of 1000 ms asked, a cancel callback
// leaves 100, and a deadline 40 ms away leaves 40; a deadline already passed gives 1.
long DownloadBudget::waitMs(long ms) const
{
    // A cancel is noticed within a tenth of a second.
    constexpr long CANCEL_POLL_MS = 100;
    if (cancelled_)
        ms = std::min(ms, CANCEL_POLL_MS);
    // The maximum time point stands for no deadline and is kept out of the subtraction.
    if (deadline_ != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        ms = std::min<long>(ms, std::max<long>(long(left), 1));
    }
    return ms;
}

// 5242880 of 20971520 bytes shows as 5.0 / 20.0 MB ( 25%). The leading carriage return rewrites
// the same console line, and the line is ended only when done reaches a known total.
void _report_progress(const Console& console, const QString& description, qint64 done, qint64 total)
{
    // C formatting rounds the binary value exactly (0.25 MB shows as "0.2").
    char numbers[96];
    if (total != 0) {
        const long long percent = done * 100 / std::max<qint64>(total, 1);
        std::snprintf(numbers, sizeof numbers, "%7.1f / %7.1f MB (%3lld%%)%s", double(done) / BYTES_PER_MB,
                      double(total) / BYTES_PER_MB, percent, done >= total ? "\n" : "");
    } else {
        std::snprintf(numbers, sizeof numbers, "%7.1f MB", double(done) / BYTES_PER_MB);
    }
    console(QStringLiteral("\r  ") + description + QStringLiteral(": ") + QString::fromLatin1(numbers));
}

// Bytes go to a .part file that is renamed after fetchInto has closed it, so an existing file
// under the final name survives a failed download and is replaced only by a complete one.
void _download_file(const QString& url, const CacheFolder& folder, const QString& name,
                    const QString& description, const HttpSettings& http, const Console& console,
                    const DownloadBudget& budget)
{
    if (const auto problem = downloadUrlProblem(url))
        throw HostError(*problem);
    console(QStringLiteral("Downloading %1: %2\n").arg(description, url));
    const QString temp = name + QStringLiteral(".part");
    try {
        fetchInto(url, folder, temp, description, http, console, budget);
        folder.rename(temp, name);
    } catch (...) {
        try {
            removeLeftoverTemp(folder, temp, name);
        } catch (const HostError&) {
            // The transfer's own error is the one to report.
        }
        // Raises the original exception again, with its type unchanged.
        throw;
    }
    removeLeftoverTemp(folder, temp, name);
}

}  // namespace weightstore
