// Load Data as a user meets it in the shown window with its real panel:
// paths typed into the File tab's fields, Load Data and Save clicked. What a
// load leaves in the depth-region boxes, what the status bar says about
// files that were not loaded, and the name Save proposes afterwards.

#include "modal_closer.h"
#include "pump_until.h"
#include "scripted_prompter.h"
#include "shown_window.h"
#include "StrataView.h"
#include "window/VolumeLoading.h"
#include "ui_StrataViewForm.h"

#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"
#include "qorvex/utils/last_folder.h"
#include "qorvex/workers/job_runner.h"
#include "tools/phantom/phantom.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "small_phantom.h"

#include <gtest/gtest.h>

using namespace qorvex;

namespace {

class LoadMessages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        phantom = makePhantom(5, 64, 24, true);
        files = strataview::phantom::write_phantom_files(phantom, dir.path(), "eye");
        ASSERT_TRUE(showWindowWithPanel(window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
        auto* tabs = window.findChild<QTabWidget*>("tabWidget_dataSource");
        ASSERT_TRUE(tabs);
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "File") tabs->setCurrentIndex(i);
    }
    void TearDown() override { EXPECT_TRUE(pumpUntil([] { return workers::liveJobThreads() == 0; })); }

    QString status() const { return window.ui()->statusbar->currentMessage(); }

    // Clicks into the field, selects its text and types over it.
    void typeInto(QLineEdit* field, const QString& text) {
        if (!window.isActiveWindow()) {  // a dialog had the keyboard: the user comes back to the window
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
        }
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Types the three paths and clicks Load Data; true once the load ended.
    bool loadData(const QString& oct, const QString& octa, const QString& seg) {
        typeInto(window.ui()->lineEdit_OCTFilename, oct);
        typeInto(window.ui()->lineEdit_OCTAFilename, octa);
        typeInto(window.ui()->lineEdit_SegFilename, seg);
        QTest::mouseClick(window.ui()->pushButton_loadData, Qt::LeftButton);
        return pumpUntil([&] { return !window.loading()._volume_load_worker(); });
    }

    QTemporaryDir dir;
    LastFolderStoreOverride lastFolders{dir.filePath("last_folder.ini")};
    ScriptedPrompter prompter;
    ModalCloser closer;
    strataview::phantom::Phantom phantom;
    strataview::phantom::PhantomFiles files;
    StrataView window;
};

// An OCTA volume that stays without an OCT gives the depth-region boxes and
// the frame box their limits, as a drop of it does.
TEST_F(LoadMessages, AnOctaLeftAloneSetsTheFrameAndDepthLimits) {
    const QString octa = dir.filePath("small_octa.tif");
    FileIO::write_stack_image_file(octa, makePhantom(3, 40, 24, true).octa);
    struct Case {
        const char* what;
        QString oct;
    };
    for (const Case& c : {Case{"only the OCTA named", QString()}, Case{"the OCTA kept over the OCT", files.tiff}}) {
        SCOPED_TRACE(c.what);
        prompter.calls.clear();
        prompter.questionAnswers.push_back(QMessageBox::Yes);  // keep the OCTA
        ASSERT_TRUE(loadData(c.oct, octa, ""));
        ASSERT_TRUE(window.scan().octa_data_raw);
        EXPECT_FALSE(window.scan().oct_data_raw);
        auto& u = *window.ui();
        EXPECT_EQ(u.spinBox_frameIdx->maximum(), 3);
        EXPECT_EQ(u.spinBox_roi_top->maximum(), 39);
        EXPECT_EQ(u.spinBox_roi_bot->maximum(), 40);
        // The size question in its own words.
        ASSERT_EQ(prompter.count("question"), c.oct.isEmpty() ? 0 : 1);
        if (!c.oct.isEmpty()) {
            EXPECT_EQ(prompter.calls.back().title, "Data Size Mismatch");
            EXPECT_EQ(prompter.calls.back().text,
                      "The OCTA data size (3, 40, 24) does not match the loaded OCT data size (5, 64, 24).\n\n"
                      "Loading it will remove the OCT data. Do you want to continue?");
        }
        prompter.questionAnswers.clear();
    }
}

// The OCT is loaded; each partner named but not read is told with its reason.
TEST_F(LoadMessages, NamedPartnersThatWereNotLoadedAreTold) {
    QDir(dir.path()).mkdir("folder.qvd");
    const QString octaTypo = dir.filePath("eye_octx.tif");
    const QString segTypo = dir.filePath("eye_sgx.qvd");
    struct Case {
        QString octa, seg, status;
        bool octaLoaded, segLoaded;
    };
    for (const Case& c : {
             Case{octaTypo, segTypo,
                  "Data Loaded - OCTA not loaded: 'eye_octx.tif' (it does not exist) - segmentation not loaded: "
                  "'eye_sgx.qvd' (it does not exist)",
                  false, false},
             Case{files.octaTiff, dir.filePath("folder.qvd"),
                  "Data Loaded - segmentation not loaded: 'folder.qvd' (it is not a regular file)", true, false},
             Case{octaTypo, files.qvd, "Data Loaded - OCTA not loaded: 'eye_octx.tif' (it does not exist)", false,
                  true},
             Case{files.octaTiff, files.qvd, "Data Loaded", true, true},
         }) {
        SCOPED_TRACE(c.status.toStdString());
        ASSERT_TRUE(loadData(files.tiff, c.octa, c.seg));
        EXPECT_TRUE(window.scan().oct_data_raw);
        EXPECT_EQ(bool(window.scan().octa_data_raw), c.octaLoaded);
        const CurveSetPtr& set = window.scan().gCurve_data;
        EXPECT_EQ(set && set->curve("ILM") && arraysEqual(*set->curve("ILM"), *phantom.curves->curve("ILM")),
                  c.segLoaded);
        EXPECT_EQ(status(), c.status);
    }
}

// Save proposes a name from the file the loaded volume came from, not from
// a path that was typed and refused afterwards.
TEST_F(LoadMessages, SaveAfterARefusedLoadProposesTheLoadedFilesName) {
    ASSERT_TRUE(loadData(files.tiff, "", files.qvd));
    const QString notATiff = dir.filePath("notatiff.tif");
    QFile f(notATiff);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    struct Case {
        QString oct;
        QString status;
    };
    for (const Case& c : {Case{notATiff, "Failed to load volume data: "},
                          Case{dir.filePath("typo.tif"), "Data not loaded: OCT file"}}) {
        SCOPED_TRACE(c.oct.toStdString());
        ASSERT_TRUE(loadData(c.oct, "", ""));
        EXPECT_TRUE(status().startsWith(c.status)) << status().toStdString();
        prompter.calls.clear();
        auto* save = window.findChild<QPushButton*>("pushButton_save_to_file");
        ASSERT_TRUE(save);
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_EQ(prompter.count("save"), 1);
        const QString proposed = prompter.calls.back().text.section('|', 0, 0);
        EXPECT_EQ(QFileInfo(proposed).fileName(), "eye_seg");
    }
}

}  // namespace
