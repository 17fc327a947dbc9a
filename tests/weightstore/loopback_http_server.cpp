/*
 * Answers HTTP requests from scripted routes, including deliberately slow, silent or wrongly sized
 * answers. One acceptor thread hands each connection to its own worker, which reads the request
 * head, records it, copies the matching route and plays it back. The mutex guards the routes, the
 * recorded requests and the release flag, while the condition variable wakes both tests waiting
 * for requests and workers waiting for release. Set a route before its request arrives, because a
 * worker looks it up just once.
 */
#include "loopback_http_server.h"

#include <QList>

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The polling loops wake at least this often to look at stopping_, which bounds how long an idle
// socket can delay the destructor.
constexpr int POLL_SLICE_MS = 50;
// Tested before each read, so an unfinished head can exceed it by up to one 4096-byte buffer
// before the connection is dropped.
constexpr qsizetype MAX_REQUEST_HEAD = 64 * 1024;

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// send() may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
// by the client into a false result; without it SIGPIPE could end the whole test process.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray responseHead(const Route& route)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' +
                      reasonPhrase(route.status) + "\r\nConnection: close\r\n";
    switch (route.length) {
    case Route::Length::Correct:
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        break;
    case Route::Length::Bogus: head += "Content-Length: abc\r\n"; break;
    // A 700-byte body is announced as 1700 bytes, so the client sees the connection end before the
    // promised length.
    case Route::Length::LongerThanBody:
        head += "Content-Length: " + QByteArray::number(route.body.size() + 1000) + "\r\n";
        break;
    case Route::Length::Absent: break;
    }
    if (!route.location.isEmpty())
        head += "Location: " + route.location + "\r\n";
    return head + "\r\n";
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last: the socket already listens and port_ is set, so baseUrl() is valid as soon as
    // the constructor returns.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        // Although stopping_ is atomic, it is set under the mutex: otherwise the change and its
        // notification could fall between a waiter's test and its sleep, and the join below would
        // hang.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The acceptor goes first, since it is the thread that adds workers; after this join the list
    // can no longer grow while it is walked.
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    ::close(listener_);
}

QString LoopbackHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void LoopbackHttpServer::setRoute(const QByteArray& path, Route route)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int LoopbackHttpServer::requestCount(const QByteArray& path) const
{
    int count = 0;
    for (const RecordedRequest& r : requests())
        count += r.path == path ? 1 : 0;
    return count;
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts requests since the server was built, not since this call; false means that the limit
    // passed first.
    return changed_.wait_for(lock, limit, [&] { return int(requests_.size()) >= count; });
}

void LoopbackHttpServer::release()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Stays set, so a route held after this call answers without waiting.
        released_ = true;
    }
    changed_.notify_all();
}

bool LoopbackHttpServer::waitForRelease()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return released_ || stopping_; });
    // False tells the worker to drop its answer, even if release() was called as well.
    return !stopping_;
}

void LoopbackHttpServer::acceptLoop()
{
    while (!stopping_) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, POLL_SLICE_MS) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        // A thread per connection keeps a held or stalled answer from blocking other requests. The
        // socket is closed here, whichever way serve() returns.
        workers_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void LoopbackHttpServer::serve(int client)
{
    QByteArray head;
    // The head may arrive in several pieces; reading goes on until the blank line that ends it. A
    // client that closes earlier leaves no recorded request.
    while (!head.contains("\r\n\r\n")) {
        if (stopping_ || head.size() > MAX_REQUEST_HEAD)
            return;
        pollfd pfd{client, POLLIN, 0};
        if (::poll(&pfd, 1, POLL_SLICE_MS) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, n);
    }

    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    RecordedRequest request;
    // value() yields an empty array for a missing part, so a malformed request line is still
    // recorded and cannot index out of range.
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "user-agent")
            request.userAgent = line.mid(colon + 1).trimmed();
    }

    Route route;
    route.status = 404;
    route.body = "not found";
    {
        // The route is copied so that the waits and sends below run without the mutex, which
        // setRoute() and release() need.
        const std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        const auto it = routes_.find(request.path);
        if (it != routes_.end())
            route = it->second;
    }
    // Announced before the hold below, so a test can wait for the request to arrive and act while
    // its answer is pending.
    changed_.notify_all();

    if (route.held && !waitForRelease())
        return;
    if (!sendAll(client, responseHead(route)))
        return;
    if (route.stallAfter >= 0) {
        if (!sendAll(client, route.body.left(route.stallAfter)) || !waitForRelease())
            return;
        // With stallAfter 100 and a 1500-byte body, 100 bytes went out before the wait and 1400
        // remain for the code below.
        route.body.remove(0, route.stallAfter);
    }
    if (route.trickleMs > 0) {
        for (qsizetype i = 0; i < route.body.size() && !stopping_; ++i) {
            if (!sendAll(client, route.body.mid(i, 1)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(route.trickleMs));
        }
        // Leaves nothing for the final send, which then succeeds at once and goes on to the
        // shutdown.
        route.body.clear();
    }
    if (sendAll(client, route.body))
        ::shutdown(client, SHUT_WR);
}
