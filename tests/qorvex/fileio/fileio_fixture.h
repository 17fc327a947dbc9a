#pragma once
// Shared helpers of the file-layer tests: a scratch folder, a file's bytes,
// phantom data and an independent Python check.

#include "qorvex/core/ndarray.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fileio_test {

class ScratchTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// The whole file; empty when it cannot be read.
inline QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` as the whole file.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Runs /usr/bin/python3 with `arguments`; its output, or nullopt when
// python or `module` is missing.
inline std::optional<QString> runPythonWith(const QString& module, const QStringList& arguments) {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import %1").arg(module)});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return std::nullopt;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), arguments);
    p.waitForFinished(120000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (p.exitCode() != 0) return QStringLiteral("PYTHON FAILED: ") + QString::fromUtf8(p.readAllStandardError());
    return out;
}

// Runs `code` with /usr/bin/python3; nullopt when python or `module` is missing.
inline std::optional<QString> runPython(const QString& module, const QString& code) {
    return runPythonWith(module, {QStringLiteral("-c"), code});
}

// Runs the script file `script` with `arguments`, as runPython.
inline std::optional<QString> runPythonScript(const QString& module, const QString& script, const QStringList& arguments) {
    return runPythonWith(module, QStringList{script} + arguments);
}

template <class T> qorvex::ArrayPtr ramp(qorvex::Shape shape, double scale = 1.0, double offset = 0.0) {
    std::vector<T> v(static_cast<std::size_t>(qorvex::shapeSize(shape)));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(static_cast<double>(i % 251) * scale + offset);
    return qorvex::NdArray::fromVector<T>(std::move(shape), v);
}

}  // namespace fileio_test
