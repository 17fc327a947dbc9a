// The main window's settings button opens the real load-data settings
// dialog; the loaders assigned there read the phantom's raw files (the
// format of the sample loader) when Load Data runs, and a loader that
// returns the wrong thing, loops, exits or crashes fails the load and leaves
// the window as it was.

#include "loader_dialog_fixture.h"
#include "pump_until.h"
#include "recording_panel.h"

#include "StrataView.h"
#include "window/StatusReadouts.h"
#include "window/VolumeLoading.h"
#include "ui_StrataViewForm.h"
#include "StatusTimeouts.h"

#include "qorvex/core/value.h"
#include "qorvex/workers/job_runner.h"
#include "tools/phantom/phantom.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include <sys/stat.h>

namespace {

// Runs `drive` on the load-data settings dialog as soon as it runs modally.
void whenSettingsOpen(std::function<void(IntakeOptions&)> drive) {
    // The dialog runs its own event loop inside the click that opens it, so call this before that
    // click: the timer then fires within that loop. Whatever `drive` captures by reference must
    // live until the dialog has been driven.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, drive = std::move(drive)] {
        auto* dialog = qobject_cast<IntakeOptions*>(QApplication::activeModalWidget());
        // With no modal widget, or a modal widget of another type, the timer keeps polling every
        // 10 ms.
        if (!dialog) return;
        // Stopped before `drive` runs, so that events handled during it cannot start it a second
        // time. The deletion is deferred because the running lambda, and `drive` within it, belong
        // to this timer's connection.
        timer->stop();
        timer->deleteLater();
        drive(*dialog);
    });
    timer->start();
}

// Closes the resolution dialog that a new OCT volume opens.
class ResolutionCloser : public QObject {
public:
    // Polls for as long as the object lives, so it must exist before the load that opens the
    // dialog. One object serves several loads.
    ResolutionCloser() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The progress dialog of a load and the settings dialog are modal QDialogs too. They
            // are skipped, so a running load and a `whenSettingsOpen` drive go on undisturbed.
            if (d && !qobject_cast<QProgressDialog*>(d) && !qobject_cast<IntakeOptions*>(d)) d->reject();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// Makes the one row with exactly this text current, which is the row the assign buttons then act
// on. A missing or duplicate row fails the test, but the ASSERT returns only from this function,
// not from its caller.
void pick(IntakeOptions& d, const QString& row) {
    const auto found = d.widgets().list_widget->findItems(row, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << row.toStdString();
    d.widgets().list_widget->setCurrentItem(found.front());
}

// Gives each test a fresh window and a small phantom on disk in two forms: raw files for the
// sample loader and files for the built-in reader. Tests set loaders through the real settings
// button or directly with `assignOct`, fill the fields, call `load` and read the outcome from the
// status bar and the scan state.
class SettingsWindow : public LoaderDialogTest {
protected:
    void SetUp() override {
        LoaderDialogTest::SetUp();
        ASSERT_TRUE(data.isValid());
        strataview::phantom::PhantomOptions o;
        // The three sizes differ from one another and from the (2, 3, 4) volume of the test
        // scripts, so the shape alone tells whether a script or the built-in reader supplied the
        // data.
        o.frames = 4;
        o.rows = 48;
        o.ascans = 20;
        o.octa = true;
        phantom = strataview::phantom::make_phantom(o);
        raw = strataview::phantom::write_phantom_raw_files(phantom, data.path(), "eye");
        files = strataview::phantom::write_phantom_files(phantom, data.path(), "eye");
        window = std::make_unique<StrataView>();
        QCoreApplication::processEvents();
    }
    // The order matters: the window goes first, then the wait lets job threads that outlive it
    // finish, and only then does the base class tear down what they may still use.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(pumpUntil([] { return qorvex::workers::liveJobThreads() == 0; }));
        LoaderDialogTest::TearDown();
    }
    // Pass an empty string for an input that the load should not have.
    void setFields(const QString& oct, const QString& octa, const QString& seg) {
        auto& u = *window->ui();
        // Signals are blocked so that nothing connected to the OCT field reacts to the new text;
        // the three fields end up with just the values given here.
        u.lineEdit_OCTFilename->blockSignals(true);
        u.lineEdit_OCTFilename->setText(oct);
        u.lineEdit_OCTFilename->blockSignals(false);
        u.lineEdit_OCTAFilename->setText(octa);
        u.lineEdit_SegFilename->setText(seg);
    }
    // Clicks Load Data and runs events until the worker is gone, which happens on success and on
    // failure alike, so callers check `status()` afterwards. A load that succeeds with a new
    // volume needs a `ResolutionCloser` alive, as its resolution dialog is modal.
    void load() {
        window->ui()->pushButton_loadData->click();
        ASSERT_TRUE(pumpUntil([&] { return !window->loading()._volume_load_worker(); }));
    }
    // Load Data of the phantom's TIFF in the shown window.
    void loadShown() {
        // The width leaves room in the status bar for a long failure message to the left of the
        // permanent labels.
        window->resize(1500, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        setFields(files.tiff, "", "");
        load();
    }
    QString status() const { return window->ui()->statusbar->currentMessage(); }
    // Assigns `row` of the dialog's list to the OCT input of the window.
    void assignOct(const QString& row) {
        // Skips the window's settings button: the fixture's own dialog builds the record, which is
        // then handed to the window. The script must already be in the loader folder, or `pick`
        // finds no row.
        const auto dialog = open();
        pick(*dialog, row);
        dialog->widgets().btn_assign_oct->click();
        window->loading().setLoaderSettings(dialog->get_loader_settings());
        ASSERT_TRUE(window->loading().loaderSettings());
    }

    // Members are destroyed in reverse order, so the panel factory, set up before the window is
    // created, also outlasts it. So do the temporary folder and the phantom.
    PanelFactoryScope panels;
    QTemporaryDir data;
    strataview::phantom::Phantom phantom;
    strataview::phantom::PhantomRawFiles raw;
    strataview::phantom::PhantomFiles files;
    std::unique_ptr<StrataView> window;
};

TEST_F(SettingsWindow, AssignedLoadersReadTheRawPhantom) {
    // Shows that the lambda really ran; its expectations would otherwise be skipped without a
    // failure. The locals it captures stay valid because the click below returns only after the
    // dialog has closed.
    bool driven = false;
    whenSettingsOpen([&](IntakeOptions& d) {
        driven = true;
        EXPECT_EQ(d.parentWidget(), window.get());
        // Queues the answer of the file chooser, so that the button gets the sample loader's path
        // without a real dialog.
        prompter.files = {qorvex::FileChoice{STRATAVIEW_SAMPLE_LOADER, {}}};
        d.widgets().btn_add_from_file->click();
        // The first loader of the added script becomes the current row, so the OCT input can be
        // assigned without a `pick`.
        EXPECT_EQ(current(d), "phantom_raw.load_oct");
        d.widgets().btn_assign_oct->click();
        // Each input has its own filter, so it does no harm that "*.img" would also take names
        // that match "*_octa.img".
        d.widgets().line_edit_oct_filter->setText("*.img");
        pick(d, "phantom_raw.load_octa");
        d.widgets().btn_assign_octa->click();
        d.widgets().line_edit_octa_filter->setText("*_octa.img");
        pick(d, "phantom_raw.load_segmentation");
        d.widgets().btn_assign_seg->click();
        d.widgets().line_edit_seg_filter->setText("*.seg");
        // Ends the modal run, which lets the click on the settings button return.
        d.widgets().buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    window->ui()->pushButton_load_settings->click();
    ASSERT_TRUE(driven);
    EXPECT_TRUE(prompter.calls.size() == 1 && prompter.calls[0].kind == "open");  // no box
    ASSERT_TRUE(window->loading().loaderSettings());
    const auto oct = window->loading()._loader_settings_entry("oct");
    ASSERT_TRUE(oct);
    EXPECT_EQ(oct->module, "phantom_raw");
    EXPECT_EQ(oct->function, "load_oct");
    EXPECT_EQ(oct->filter, "*.img");
    EXPECT_EQ(window->loading()._loader_settings_entry("seg")->function, "load_segmentation");
    // An input that was never assigned has no entry.
    EXPECT_FALSE(window->loading()._loader_settings_entry("group"));
    // The dialog of that opening is gone.
    EXPECT_TRUE(window->findChildren<IntakeOptions*>().isEmpty());

    ResolutionCloser closer;
    setFields(raw.oct, raw.octa, raw.seg);
    load();
    EXPECT_EQ(status(), "Data Loaded");
    const ScanState& s = window->scan();
    ASSERT_TRUE(s.oct_data_raw && s.octa_data_raw && s.gCurve_data);
    // Equal voxels, not just equal shapes, show that the assigned functions read the raw files
    // correctly.
    EXPECT_TRUE(qorvex::arraysEqual(*s.oct_data_raw, *phantom.oct));
    EXPECT_TRUE(qorvex::arraysEqual(*s.octa_data_raw, *phantom.octa));
    for (const char* name : {"ILM", "RPEBM"}) {
        ASSERT_TRUE(s.gCurve_data->curve(name)) << name;
        EXPECT_TRUE(qorvex::arraysEqual(*s.gCurve_data->curve(name), *phantom.curves->curve(name))) << name;
    }

    // A file the filters do not take is read by the built-in reader.
    setFields(files.tiff, "", "");
    load();
    EXPECT_EQ(status(), "Data Loaded");
    EXPECT_TRUE(qorvex::arraysEqual(*window->scan().oct_data_raw, *phantom.oct));
}

TEST_F(SettingsWindow, CancelKeepsTheSettingsAndAWrongReturnFailsTheLoad) {
    // A loader written in the editor whose function returns text.
    whenSettingsOpen([&](IntakeOptions& d) {
        // Stands in for the editor's modal run: it fills in the script, presses OK and returns the
        // result as a user's session would.
        d.setEditorRunner([](CustomLoaderCodeEditorDialog& editor) {
            editor.name_edit->setText("wrong");
            // The script imports without error and can be assigned; that its function returns text
            // shows only when a load calls it.
            editor.editor->setPlainText("def load_oct(file_path):\n    return 'not a volume'\n");
            editor.btn_ok->click();
            return editor.result();
        });
        d.widgets().btn_add_from_code->click();
        EXPECT_EQ(current(d), "wrong.load_oct");
        d.widgets().btn_assign_oct->click();
        d.widgets().buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    window->ui()->pushButton_load_settings->click();
    ASSERT_TRUE(window->loading().loaderSettings());
    const auto kept = window->loading().loaderSettings();

    // Cancel: the record stays, also after the fields were changed.
    whenSettingsOpen([&](IntakeOptions& d) {
        // The reopened dialog is filled from the window's record. Clearing the field changes the
        // dialog alone until OK is pressed.
        EXPECT_EQ(d.widgets().line_edit_oct->text(), "wrong.load_oct");
        d.widgets().btn_clear_oct->click();
        d.widgets().buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    window->ui()->pushButton_load_settings->click();
    EXPECT_EQ(window->loading().loaderSettings(), kept);

    // The generation is compared after the failed load: an unchanged value means that the scan was
    // not replaced.
    const quint64 generation = window->scan().generation;
    setFields(files.tiff, "", "");
    load();
    EXPECT_TRUE(status().startsWith("Failed to load volume data: ")) << status().toStdString();
    EXPECT_TRUE(status().contains("wrong.load_oct")) << status().toStdString();
    EXPECT_EQ(window->scan().generation, generation);
    EXPECT_FALSE(window->scan().oct_data_raw);

    // Confirming with nothing assigned warns and drops the record.
    whenSettingsOpen([&](IntakeOptions& d) {
        d.widgets().btn_clear_oct->click();
        d.widgets().buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    window->ui()->pushButton_load_settings->click();
    EXPECT_FALSE(window->loading().loaderSettings());
    EXPECT_EQ(last().title, "Warning");
    // Needed only from here on, since the earlier load fails before there is a volume. The fields
    // still hold the TIFF, which the built-in reader takes now that the record is gone.
    ResolutionCloser closer;
    load();
    EXPECT_EQ(status(), "Data Loaded");
}

TEST_F(SettingsWindow, TheReaderOfAFileFollowsTheRecord) {
    writeScript("zeros.py", kTwoLoaders);  // load_oct gives a (2, 3, 4) volume
    const auto dialog = open();
    pick(*dialog, "zeros.load_oct");
    dialog->widgets().btn_assign_oct->click();
    dialog->widgets().line_edit_oct_filter->setText("*.TIF");
    const std::shared_ptr<LoaderSettings> record = dialog->get_loader_settings();
    ASSERT_TRUE(record);
    using strataview::loading::LoadKind;
    // Builds the job for a file and runs its loader on this thread, without the window or a
    // worker, so an exception reaches the caller directly.
    const auto read = [&](const LoaderSettings* settings, LoadKind kind, const QString& path) {
        const auto job = strataview::loading::loaderJob(kind, path, settings);
        EXPECT_EQ(job.kind, kind);
        EXPECT_EQ(job.path, path);
        return job.volumeLoader(path, {}).volume;
    };
    // Assigned, loaded and the filter takes the name (case does not count).
    EXPECT_EQ(read(record.get(), LoadKind::Oct, files.tiff)->shape(), (qorvex::Shape{2, 3, 4}));
    // Another kind, no settings and a filter that does not take the name: the
    // built-in reader.
    const auto builtIn = [&](const LoaderSettings* settings, LoadKind kind, const QString& path) {
        EXPECT_TRUE(qorvex::arraysEqual(*read(settings, kind, path), *phantom.oct));
    };
    // The record assigns a loader to OCT only. The same TIFF is read as OCTA here, so the expected
    // voxels are still those of `phantom.oct`.
    builtIn(record.get(), LoadKind::Octa, files.tiff);
    builtIn(nullptr, LoadKind::Oct, files.tiff);
    // Changes go to a copy, so `record` keeps its loader and filter for the earlier cases.
    LoaderSettings other = *record;
    other.oct_loader.filter = "*.img";
    builtIn(&other, LoadKind::Oct, files.tiff);
    // A function that was not loaded: the file meant for it is not read by
    // the built-in reader instead, and the failure says why.
    const auto notFound = [&](const LoaderSettings& settings, const char* name) {
        try {
            read(&settings, LoadKind::Oct, files.tiff);
            // Reached only if the read succeeded, which would mean that another reader had quietly
            // taken the file.
            ADD_FAILURE() << "read without " << name;
        } catch (const qorvex::HostError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The loader function '%1' was not found among the loader scripts; "
                                                  "open Load Data Settings to assign a loader again")
                                       .arg(QLatin1String(name)));
        }
    };
    other.oct_loader = {"zeros", "load_nothing", ""};
    notFound(other, "zeros.load_nothing");
    other.oct_loader = {"zeros", "load_oct", ""};
    // Here the names are right but the record carries no loaded functions; the outcome has to be
    // the same as for an unknown name.
    other.loaded_functions = nullptr;
    notFound(other, "zeros.load_oct");
}

TEST_F(SettingsWindow, ScriptNamesWithPointsAndBlanksAreKeptWhole) {
    ResolutionCloser closer;
    // "v1.2.load_oct" has to split at its last point into "v1.2" and "load_oct"; splitting at the
    // first would give "v1" and "2.load_oct". A leading point marks a hidden file on Unix, and
    // trimming would turn " padded " into another name.
    for (const QString& name : {QStringLiteral("v1.2"), QStringLiteral(".hidden"), QStringLiteral(" padded ")}) {
        SCOPED_TRACE(name.toStdString());
        writeScript(name + ".py", kTwoLoaders);  // load_oct gives a (2, 3, 4) volume
        assignOct(name + ".load_oct");
        EXPECT_EQ(window->loading()._loader_settings_entry("oct")->module, name);
        setFields(files.tiff, "", "");
        load();
        EXPECT_EQ(status(), "Data Loaded");
        ASSERT_TRUE(window->scan().oct_data_raw);
        EXPECT_EQ(window->scan().oct_data_raw->shape(), (qorvex::Shape{2, 3, 4}));
        // Removed so that the next round does not find this script in the folder.
        ASSERT_TRUE(QFile::remove(QDir(loaderDir()).filePath(name + ".py")));
    }
}

TEST_F(SettingsWindow, ALoadersExceptionIsReadableAndStays) {
    // The error is raised one call below the loader, so the traceback has an inner frame, "in
    // helper", to look for.
    writeScript("bad.py", "def helper(path):\n    raise ValueError('bad header')\n"
                          "def load_oct(file_path):\n    return helper(file_path)\n");
    assignOct("bad.load_oct");
    loadShown();
    QStatusBar* bar = window->ui()->statusbar;
    const QString message = status();
    // The first line alone must name the file without its folder, the loader and the Python error.
    const QString firstLine = QStringLiteral("Failed to load volume data: Could not read the OCT file '%1': "
                                             "bad.load_oct: ValueError: bad header")
                                  .arg(QFileInfo(files.tiff).fileName());
    EXPECT_EQ(message.section(u'\n', 0, 0), firstLine) << message.toStdString();
    EXPECT_TRUE(message.contains("Traceback (most recent call last):")) << message.toStdString();
    EXPECT_TRUE(message.contains("in helper")) << message.toStdString();
    // The bar shows the first line; its tooltip holds the whole traceback.
    bar->grab();
    EXPECT_EQ(bar->toolTip(), message);
    // It stays past the time other messages go.
    QTest::qWait(STATUS_TIMEOUT_MS + 500);
    EXPECT_EQ(status(), message);
    // Paints the bar again after the wait, so the tooltip is checked against a fresh drawing and
    // not the earlier one.
    bar->grab();
    EXPECT_EQ(bar->toolTip(), message);
}

// A failure whose first line ends before its reason (an assigned loader's
// script deleted): the bar shows the reason on its one line, and the tooltip
// shown over the bar holds the whole text.
TEST_F(SettingsWindow, AReasonOnALaterLineShowsOnTheBar) {
    // What the function returns does not matter: the script only has to import so that it can be
    // assigned, and it is deleted before the load.
    const QString script = writeScript("badhdr.py", "def load_oct(file_path):\n    return None\n");
    assignOct("badhdr.load_oct");
    ASSERT_TRUE(QFile::remove(script));
    loadShown();
    QStatusBar* bar = window->ui()->statusbar;
    const QString message = status();
    const QString firstLine = message.section(u'\n', 0, 0);
    ASSERT_TRUE(firstLine.contains("'badhdr.load_oct'")) << message.toStdString();
    // Confirms the case under test: the first line stops at a colon, and the reason comes on a
    // later line.
    ASSERT_TRUE(firstLine.endsWith(':')) << message.toStdString();
    ASSERT_TRUE(message.section(u'\n', 1).contains("Loader file not found")) << message.toStdString();

    // The bar's text (white on its green) goes on past where the first line
    // alone would end, by at least the start of the reason.
    const QImage shot = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture is saved only when the environment names a folder for it.
    if (const QByteArray dir = qgetenv("TEST_ARTIFACTS_DIR"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + "/status_bar_reason_on_a_later_line.png");
    const QFontMetrics metrics = bar->fontMetrics();
    const int firstLineEnd = 6 + metrics.horizontalAdvance(firstLine);
    // The start of the reason must fit before the first permanent label. Without that room the
    // pixel check below could not tell a missing reason from one that was cut off.
    ASSERT_LT(firstLineEnd + metrics.horizontalAdvance(" Loader file"), window->readouts()._status_labels()[0]->x())
        << "the first line alone fills the bar";
    // Columns are visited from left to right, so the last bright pixel found gives the rightmost
    // text. The scan stops at the first label, whose own text would otherwise count. With no text
    // at all the value stays -1 and the check fails.
    int rightmostText = -1;
    for (int x = 0; x < window->readouts()._status_labels()[0]->x() && x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (qGray(shot.pixel(x, y)) > 200) rightmostText = x;
    EXPECT_GT(rightmostText, firstLineEnd + metrics.horizontalAdvance(" Loader file"));

    EXPECT_EQ(bar->toolTip(), message);
    window->activateWindow();  // the user comes back to the window
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 20000));
    // Rests the pointer halfway along the first line, over the bar's message. Qt shows a tooltip
    // only after a delay, hence the wait that follows.
    QCursor::setPos(bar->mapToGlobal(QPoint(firstLineEnd / 2, bar->height() / 2)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Qt's tooltip is a top-level widget of a private class, so it is recognised by its
            // window type and its text read through the property system.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowType() == Qt::ToolTip && w->isVisible() && w->property("text") == message) return true;
            return false;
        },
        5000))
        << "no tooltip over the bar";
}

TEST_F(SettingsWindow, LoadDataChecksTheFolderAgain) {
    const QString ran = home() + "/ran";
    // The script appends one "x" each time its top level runs, so the length of the file counts
    // the runs.
    writeScript("spy.py", QStringLiteral("open('%1', 'a').write('x')\ndef load_oct(file_path):\n    return None\n")
                              .arg(ran)
                              .toUtf8());
    assignOct("spy.load_oct");
    // Assigning the loader may already have run the script, so the count is taken here and
    // compared after the load.
    const QByteArray runs = readBytes(ran);
    // The folder is opened to everyone after the loader was assigned.
    const QString folder = loaderDir();
    // Mode 0777 gives group and others write access. It is set back to 0700 before the checks, so
    // a failed check does not leave the folder open.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    setFields(files.tiff, "", "");
    load();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    EXPECT_TRUE(status().contains(QStringLiteral("The loader folder '%1' can be changed by other users").arg(folder)))
        << status().toStdString();
    EXPECT_FALSE(window->scan().oct_data_raw);
    // No added byte means that the load was refused before the script was imported again.
    EXPECT_EQ(readBytes(ran), runs);
}

TEST_F(SettingsWindow, CancelEndsALoopingLoaderAndTheNextLoadRuns) {
    // The loop never returns or checks for a cancel, so the load can end only if the loader is
    // stopped from outside. The script still imports at once, because the loop is inside the
    // function.
    writeScript("slow.py", "def load_oct(file_path):\n    while True:\n        pass\n");
    writeScript("zeros.py", kTwoLoaders);
    assignOct("slow.load_oct");
    setFields(files.tiff, "", "");
    // Clicks directly instead of calling `load()`, which would wait for the worker to finish.
    window->ui()->pushButton_loadData->click();
    ASSERT_TRUE(pumpUntil([&] { return window->loading()._volume_load_progress() && window->loading()._volume_load_progress()->isVisible(); }));
    QTest::qWait(1500);  // well inside the loop
    ASSERT_TRUE(window->loading()._volume_load_worker());
    auto* cancel = window->loading()._volume_load_progress()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    QElapsedTimer sinceCancel;
    // Measures from the cancel click until the worker is gone, which must take less than 2
    // seconds.
    sinceCancel.start();
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !window->loading()._volume_load_worker(); }));
    EXPECT_LT(sinceCancel.elapsed(), 2000);
    EXPECT_EQ(status(), "Load cancelled");
    EXPECT_FALSE(window->scan().oct_data_raw);

    // A second load with another loader shows that the cancelled one left nothing behind that
    // blocks the window.
    assignOct("zeros.load_oct");
    ResolutionCloser closer;
    load();
    EXPECT_EQ(status(), "Data Loaded");
    ASSERT_TRUE(window->scan().oct_data_raw);
    EXPECT_EQ(window->scan().oct_data_raw->shape(), (qorvex::Shape{2, 3, 4}));
}

TEST_F(SettingsWindow, ALoaderThatExitsOrCrashesLeavesTheWindowWithItsData) {
    {
        // Scoped to the one load that succeeds and may open the resolution dialog; the loads in
        // the loop below all fail.
        ResolutionCloser closer;
        setFields(files.tiff, "", "");
        load();
    }
    ASSERT_EQ(status(), "Data Loaded");
    const quint64 generation = window->scan().generation;
    struct Case {
        const char* script;
        QByteArray code;
        const char* how;
    };
    const QByteArray good = "def load_oct(file_path):\n    return None\n";
    // `os._exit` and a read at address 0 end the process without a Python exception, so the reason
    // in the status must come from how the process ended. This test process survives, which
    // requires the loader to run in a process of its own.
    for (const Case& c : {Case{"exits", "import os\ndef load_oct(file_path):\n    os._exit(1)\n", "exited with status 1"},
                          Case{"crashes", "import ctypes\ndef load_oct(file_path):\n    ctypes.string_at(0)\n",
                               "Segmentation fault"},
                          // Good when assigned, then changed to end its process as it imports.
                          Case{"exits_importing", "import os\nos._exit(3)\n" + good, "exited with status 3"},
                          Case{"crashes_importing", "import ctypes\nctypes.string_at(0)\n" + good, "Segmentation fault"}}) {
        const QString name = QString::fromLatin1(c.script);
        const bool atImport = name.endsWith("_importing");
        // For the "_importing" cases the good version is written first, because `assignOct` needs
        // the function to be listed. Overwriting it afterwards makes the load meet the changed
        // file.
        writeScript(name + ".py", atImport ? good : c.code);
        assignOct(name + ".load_oct");
        if (atImport) writeScript(name + ".py", c.code);
        load();
        EXPECT_TRUE(status().startsWith("Failed to load volume data: ")) << status().toStdString();
        EXPECT_TRUE(status().contains(name + ".load_oct")) << status().toStdString();
        EXPECT_TRUE(status().contains(QString::fromLatin1(c.how))) << status().toStdString();
        // The fields still name the TIFF of the first load, so each case tries to replace that
        // volume and must leave both the generation and the voxels as they were.
        EXPECT_EQ(window->scan().generation, generation) << c.script;
        ASSERT_TRUE(window->scan().oct_data_raw);
        EXPECT_TRUE(qorvex::arraysEqual(*window->scan().oct_data_raw, *phantom.oct)) << c.script;
    }
}

TEST_F(SettingsWindow, AScriptThatNeverFinishesImportingStillLetsTheDialogOpen) {
    // The name sorts before "zeros.py", so a scan in name order meets the hanging script first and
    // still has to reach the good one.
    writeScript("a_hangs.py", "while True:\n    pass\n");
    writeScript("zeros.py", kTwoLoaders);
    // The window keeps running its timers while the folder is scanned.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    QElapsedTimer opening;
    opening.start();
    QStringList listed;
    whenSettingsOpen([&](IntakeOptions& d) {
        // The rows are copied while the dialog exists and compared after it has closed.
        listed = rows(d);
        d.widgets().buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    window->ui()->pushButton_load_settings->click();
    EXPECT_EQ(listed, (QStringList{"zeros.load_oct", "zeros.load_segmentation"}));
    EXPECT_GE(opening.elapsed(), 5000);  // the import's deadline
    // A 100 ms timer could tick about 50 times in 5 seconds; asking for 30 leaves slack for a busy
    // machine, yet fails if the event loop stood still during the scan.
    EXPECT_GE(ticks, 30);
    EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(SettingsWindow, AFolderOthersCanChangeIsRefusedAndNothingInItRuns) {
    const QString ran = home() + "/ran";
    // The script creates the file `ran` as soon as it is imported, so the file's absence at the
    // end shows that the script never ran.
    writeScript("spy.py", QStringLiteral("open('%1', 'w').close()\ndef load_oct(file_path):\n    return None\n").arg(ran).toUtf8());
    const QString folder = loaderDir();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // The dialog opens despite the refusal, so it still has to be closed for the click to return.
    whenSettingsOpen([](IntakeOptions& d) { d.widgets().buttonBox->button(QDialogButtonBox::Cancel)->click(); });
    window->ui()->pushButton_load_settings->click();
    ASSERT_FALSE(prompter.calls.empty());
    EXPECT_EQ(last().kind, "critical");
    EXPECT_TRUE(last().text.contains("can be changed by other users")) << last().text.toStdString();
    // Besides the reason, the message names the command that takes the write access away again.
    EXPECT_TRUE(last().text.contains("chmod go-w")) << last().text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ran));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

}  // namespace
