/*
 * Supplies a fixture whose temporary folder lasts for one test, and helpers that turn plain
 * vectors into arrays.
 */
#pragma once
// Scratch folder and small arrays for the loading tests.

#include "qorvex/core/ndarray.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace loading_test {

class Scratch : public ::testing::Test {
protected:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Returns the full path, ready to pass to a loader. A failed open is recorded as a test
    // failure, but the test goes on.
    QString touch(const QString& name, const QByteArray& content = "x") const {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    QTemporaryDir m_dir;
};

template <class T> qorvex::ArrayPtr array(qorvex::Shape shape, std::vector<T> values) {
    return qorvex::NdArray::fromVector<T>(std::move(shape), values);
}

template <class T> qorvex::ArrayPtr ramp(qorvex::Shape shape) {
    std::vector<T> v(static_cast<std::size_t>(qorvex::shapeSize(shape)));
    // Values start again at 0 after 199, so they fit even std::uint8_t: element 200 holds 0,
    // element 201 holds 1.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i % 200);
    return qorvex::NdArray::fromVector<T>(std::move(shape), v);
}

}  // namespace loading_test
