#pragma once
// Runs the real qorvex executable (from the build's bin folder) for a test
// and collects what it reports: exit code, error output and the JSON line
// its --screenshot option prints.

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

struct HostRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray errors;
    QJsonObject window;  // the description printed with --screenshot
};

inline HostRun runHost(const QStringList& args, int timeoutMs = 60000) {
    QProcess host;
    host.start(QString::fromLocal8Bit(qgetenv("STRATAVIEW_BIN_DIR")) + "/qorvex", args);
    HostRun run;
    run.finished = host.waitForFinished(timeoutMs);
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    run.errors = host.readAllStandardError();
    for (const auto& line : host.readAllStandardOutput().split('\n'))
        if (line.startsWith('{')) run.window = QJsonDocument::fromJson(line).object();
    return run;
}

// A fresh file name in the build's test-artifacts folder.
inline QString artifactPath(const QString& name) {
    const QString folder = QString::fromLocal8Bit(qgetenv("TEST_ARTIFACTS_DIR"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile::remove(path);
    return path;
}
