#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for the
// download tests. Every connection carries one request and is closed after
// the answer. Answers are scripted per path; unknown paths get 404. Every
// request is recorded (method, path, User-Agent). The server stops, and
// drops held answers, when it is destroyed.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct Route {
    enum class Length { Correct, Absent, Bogus, LongerThanBody };

    int status = 200;
    QByteArray body;
    Length length = Length::Correct;
    QByteArray location;  // a Location header, for redirects
    bool held = false;    // the answer waits for release() (or never comes)
    // When not negative: the head and this many body bytes go out, then the
    // connection stays open and silent until release() (or the server stops).
    qsizetype stallAfter = -1;
    // When positive: the body goes out one byte at a time, this many
    // milliseconds apart (a server too slow to finish).
    int trickleMs = 0;
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QByteArray userAgent;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    QString baseUrl() const;  // "http://127.0.0.1:<port>"
    void setRoute(const QByteArray& path, Route route);

    std::vector<RecordedRequest> requests() const;
    int requestCount(const QByteArray& path) const;
    // Waits, at most `limit`, until `count` requests have arrived.
    bool waitForRequests(int count, std::chrono::milliseconds limit) const;
    // Lets held answers go.
    void release();

private:
    void acceptLoop();
    void serve(int client);
    bool waitForRelease();

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    bool released_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<QByteArray, Route> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};
