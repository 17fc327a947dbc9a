// Loader scripts as a user meets them in the shown window: Load Data with
// an assigned loader function, and what the status bar says when that
// function's process fails, or when the user cancels it.

#include "modal_closer.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "shown_window.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "ui_StrataViewForm.h"

#include "loading/loader_settings.h"
#include "qorvex/workers/job_runner.h"
#include "utils/script_catalog.h"
#include "utils/script_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace qorvex;

namespace {

// The log messages written while one is in scope.
class LogRecorder {
public:
    LogRecorder() { s_previous = qInstallMessageHandler(&LogRecorder::record); }
    ~LogRecorder() { qInstallMessageHandler(s_previous); }
    static QStringList messages() {
        const std::lock_guard lock(s_mutex);
        return s_messages;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            const std::lock_guard lock(s_mutex);
            s_messages << text;
        }
        if (text.size() < 4096) s_previous(type, context, text);
    }
    static inline std::mutex s_mutex;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

class LoaderScriptsInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        scan = QDir(home.path()).filePath("scan.img");
        QFile file(scan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("raw scan");
        file.close();
        ASSERT_TRUE(showWindowWithPanel(window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
    }
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; }, 20000));
        qputenv("HOME", oldHome);
    }

    // Writes the script reader.py and assigns its load_oct to OCT files, as
    // the load-data settings dialog leaves it.
    void assignLoader(const QByteArray& code) {
        const QString path = QDir(script_home::get_custom_data_loader_dir()).filePath("reader.py");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(code);
        file.close();
        const script_catalog::ImportResult imported = script_catalog::load_loader_functions_from_path(path);
        ASSERT_FALSE(imported.message) << imported.message->toStdString();
        auto settings = std::make_shared<LoaderSettings>();
        settings->loaded_functions = std::make_shared<const script_catalog::LoadedFunctions>(imported.functions);
        settings->oct_loader = {"reader", "load_oct", ""};
        window.loading().setLoaderSettings(settings);
    }
    // Types the scan's path into the OCT field and clicks Load Data.
    void clickLoadData() {
        QLineEdit* field = window.ui()->lineEdit_OCTFilename;
        if (field->text() != scan) {
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, scan);
        }
        QTest::mouseClick(window.ui()->pushButton_loadData, Qt::LeftButton);
    }
    bool loadEnded() { return pumpUntil([&] { return !window.loading()._volume_load_worker(); }, 20000); }
    QString status() const { return window.ui()->statusbar->currentMessage(); }
    QString statusTip() const { return window.ui()->statusbar->toolTip(); }

    QTemporaryDir home;
    QByteArray oldHome;
    QString scan;
    ScriptedPrompter prompter;
    ModalCloser closer;
    StrataView window;
};

TEST_F(LoaderScriptsInTheWindow, ALoaderKilledWhileSendingItsResultSaysSo) {
    // The loader is killed by the first note that the window took a part of
    // its result, as the system kills a process for want of memory.
    assignLoader("import numpy as np, os, signal, __main__\n"
                 "def die(request):\n    os.kill(os.getpid(), signal.SIGKILL)\n"
                 "def load_oct(path):\n    __main__.release = die\n    return np.ones((256, 1024, 1024), np.uint8)\n");
    clickLoadData();
    ASSERT_TRUE(loadEnded());
    const QString ending =
        "The loader process ended (killed, signal 9 — perhaps for want of memory) while sending its result";
    EXPECT_TRUE(status().endsWith(ending)) << status().toStdString();
    EXPECT_FALSE(status().contains("No such process")) << status().toStdString();
    EXPECT_TRUE(statusTip().endsWith(ending)) << statusTip().toStdString();
    EXPECT_FALSE(window.scan().oct_data_raw);
}

TEST_F(LoaderScriptsInTheWindow, AHugeExceptionMessageIsCutForTheStatusBarAndLoggedWholeOnce) {
    // Ten megabytes on one line, a marker in their middle (made as the
    // script runs, so that the source line does not hold it).
    assignLoader("def helper(path):\n"
                 "    raise ValueError('bad header ' + 'x' * 5000000 + '-'.join(['MIDDLE', 'MARK']) + 'y' * 5000000)\n"
                 "def load_oct(path):\n    helper(path)\n");
    LogRecorder log;
    clickLoadData();
    ASSERT_TRUE(loadEnded());
    const QString message = status();
    EXPECT_TRUE(message.contains("reader.load_oct: ValueError: bad header xxx")) << message.left(2000).toStdString();
    EXPECT_LT(message.size(), 8000);
    EXPECT_FALSE(message.contains("MIDDLE-MARK"));
    // The traceback's first and last lines.
    EXPECT_TRUE(message.contains("Traceback (most recent call last):")) << message.toStdString();
    EXPECT_TRUE(message.contains("in helper")) << message.toStdString();
    EXPECT_TRUE(message.contains(QRegularExpression("… \\(100000\\d\\d characters\\)"))) << message.toStdString();
    EXPECT_EQ(statusTip(), message);
    int whole = 0;
    for (const QString& text : LogRecorder::messages()) whole += text.contains("MIDDLE-MARK") ? 1 : 0;
    EXPECT_EQ(whole, 1);
}

TEST_F(LoaderScriptsInTheWindow, LoadDataRightAfterCancelStartsALoad) {
    assignLoader("import time\n"
                 "def load_oct(path, progress_callback=None):\n"
                 "    progress_callback(10, 'reading')\n"
                 "    while True:\n        time.sleep(0.01)\n");
    clickLoadData();
    ASSERT_TRUE(pumpUntil([&] {
        const QProgressDialog* dialog = window.loading()._volume_load_progress();
        return dialog && dialog->isVisible() && dialog->value() > 0;
    }));
    auto* cancel = window.loading()._volume_load_progress()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(status(), "Load cancelled");
    // Right away, as a user clicks again.
    clickLoadData();
    EXPECT_EQ(status(), "Loading Data...");
    ASSERT_TRUE(window.loading()._volume_load_worker());
    ASSERT_TRUE(pumpUntil([&] {
        const QProgressDialog* dialog = window.loading()._volume_load_progress();
        return dialog && dialog->isVisible() && dialog->value() > 0;
    }));
    QTest::mouseClick(window.loading()._volume_load_progress()->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(status(), "Load cancelled");
    EXPECT_FALSE(window.loading()._volume_load_worker());
}

}  // namespace
