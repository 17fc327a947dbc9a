#pragma once
// A private home folder for each test, so that the loader folder is a fresh
// temporary one, and helpers that write real scripts into it.

#include "python_test_support.h"

#include "utils/script_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class LoaderFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    void TearDown() override { qputenv("HOME", m_oldHome); }

    QString home() const { return m_home.path(); }
    QString loaderDir() const { return script_home::get_custom_data_loader_dir(); }

    // Writes `bytes` as <loader folder>/<name> and returns its path.
    QString writeScript(const QString& name, const QByteArray& bytes) const {
        const QString path = QDir(loaderDir()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) ADD_FAILURE() << "cannot write " << path.toStdString();
        file.write(bytes);
        return path;
    }

    static QByteArray readBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};
