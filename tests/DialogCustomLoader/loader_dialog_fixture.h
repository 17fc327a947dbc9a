#pragma once
// A private home folder per test (so the loader folder is a fresh temporary
// one), the scripted prompter, and helpers for real script files and the
// real dialogs.

#include "scripted_prompter.h"

#include "DialogCustomLoader/intake_options.h"
#include "DialogCustomLoader/script_editor.h"
#include "utils/script_home.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class LoaderDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    void TearDown() override { qputenv("HOME", m_oldHome); }

    QString home() const { return m_home.path(); }
    QString loaderDir() const { return script_home::get_custom_data_loader_dir(); }

    // Writes `text` as <loader folder>/<name> (or `folder`/<name>) and
    // returns its path.
    QString writeScript(const QString& name, const QByteArray& text, const QString& folder = {}) const {
        const QString path = QDir(folder.isEmpty() ? loaderDir() : folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) ADD_FAILURE() << "cannot write " << path.toStdString();
        file.write(text);
        return path;
    }
    static QByteArray readBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<IntakeOptions> open(std::shared_ptr<const LoaderSettings> settings = nullptr) {
        return std::make_unique<IntakeOptions>(nullptr, std::move(settings));
    }
    static QStringList rows(const IntakeOptions& dialog) {
        QStringList out;
        const QListWidget* list = dialog.widgets().list_widget;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    static QString current(const IntakeOptions& dialog) {
        const QListWidgetItem* item = dialog.widgets().list_widget->currentItem();
        return item ? item->text() : QString();
    }
    // The last box or question the prompter was asked for.
    const ScriptedPrompter::Call& last() const { return prompter.calls.back(); }

    ScriptedPrompter prompter;

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

// Scripts used across the tests.
inline const QByteArray kTwoLoaders = R"PY(import numpy as np


def load_oct(file_path):
    """Reads a volume."""
    return np.zeros((2, 3, 4), dtype=np.uint8)


def load_segmentation(file_path):
    return None
)PY";

inline const QByteArray kSyntaxError = "def load_oct(file_path)\n    return None\n";
