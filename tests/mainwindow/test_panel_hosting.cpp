#include "scan_edit.h"
#include "recording_panel.h"
#include "scripted_prompter.h"
#include "ui_StrataViewForm.h"
#include "window/FolderMemory.h"
#include "window/ProgressDialogs.h"
#include "window/ScanGeometry.h"
#include "window/StatusReadouts.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QDialog>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry state. It keeps
// its content between installs, so a test clears it before installing the handler.
QStringList gWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtWarningMsg) gWarnings << msg;
}

// Member order matters: the factory is in place before the window is built and is destroyed after
// it. The constructor processes events once, so a test starts with the panel already hosted.
struct Hosted {
    PanelFactoryScope factory;
    std::unique_ptr<StrataView> window = std::make_unique<StrataView>();
    Hosted() { QCoreApplication::processEvents(); }
    RecordingPanel* panel() const { return factory.last(); }
};

}  // namespace

TEST(PanelHosting, PanelArrivesOneTurnAfterConstruction) {
    PanelFactoryScope factory;
    StrataView window(nullptr, nullptr, "light");
    EXPECT_FALSE(window.strataPanel());
    // No events have run since construction, so the control stack must still be empty here.
    EXPECT_EQ(window.ui()->stackedWidget->count(), 0);
    window.onTabChanged(true);  // before the panel: no call, no failure
    QCoreApplication::processEvents();
    auto* panel = factory.last();
    ASSERT_TRUE(panel);
    EXPECT_EQ(window.strataPanel(), panel);
    EXPECT_EQ(panel->theme, "light");
    EXPECT_EQ(panel->window, &window);
    EXPECT_EQ(window.ui()->horizontalLayout_15->indexOf(panel), 1);
    EXPECT_EQ(window.ui()->stackedWidget->widget(0), panel->controlWidget());
    EXPECT_EQ(window.ui()->stackedWidget->currentIndex(), 0);
    EXPECT_EQ(window.current_tab_index(), 1);
    // The tab index is already 1, so this must not build a second panel: the factory still counts
    // one afterwards.
    window.add_next_tab();
    EXPECT_EQ(factory.made.size(), 1u);
    // An empty list also tells that the onTabChanged(true) made before the panel existed was
    // dropped, not kept and replayed.
    EXPECT_TRUE(panel->calls.empty());
}

TEST(PanelHosting, OnTabChangedPassesItsFlagsOn) {
    Hosted h;
    // Hidden beforehand so that the check below proves onTabChanged brings the box back. The check
    // uses isHidden because the window is never shown, and isVisible would be false for its
    // children either way.
    h.window->ui()->groupBox_5->hide();
    h.window->onTabChanged();
    h.window->onTabChanged(false, true);
    h.window->onTabChanged(true);
    EXPECT_FALSE(h.window->ui()->groupBox_5->isHidden());
    ASSERT_EQ(h.panel()->calls.size(), 3u);
    // One pair per call above, in order. The call without arguments gives {false, false} and
    // onTabChanged(true) gives {true, false}, so both parameters default to false.
    const std::vector<std::pair<bool, bool>> expected{{false, false}, {false, true}, {true, false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(h.panel()->calls[i].a, expected[i].first);
        EXPECT_EQ(h.panel()->calls[i].b, expected[i].second);
    }
}

TEST(PanelHosting, FailingPanelCreationIsReported) {
    // The true makes the panel's creation fail. The window must outlive that, keep its tab index
    // at 0 and put the reason in the status bar.
    PanelFactoryScope factory(true);
    StrataView window;
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.strataPanel());
    EXPECT_EQ(window.current_tab_index(), 0);
    EXPECT_EQ(window.ui()->statusbar->currentMessage(), "Segmentation panel could not be created: no GPU");
}

TEST(ResetForNewData, ResetsWidgetsAndFieldsWithoutTransformOrFrameSlots) {
    Hosted h;
    auto& w = *h.window;
    auto& ui = *w.ui();
    ui.lineEdit_OCTAFilename->setText("/tmp/a.ssada");
    ui.lineEdit_transfer_oct_name->setText("my_oct");
    // The maximum goes up first because a spin box clamps its value to the range; 7 must really be
    // stored for the later 1 to prove a reset.
    ui.spinBox_frameIdx->setMaximum(40);
    ui.spinBox_frameIdx->setValue(7);
    ui.checkBox_OCTA->setChecked(false);
    editScan(w, [&](ScanState& s) { s.oct_data = qorvex::NdArray::zeros(qorvex::DType::UInt8, {2, 3, 4}); });
    editScan(w, [&](ScanState& s) { s.oct_data_range = {5, 9}; });
    editScan(w, [&](ScanState& s) { s.flatten_baseline = 12; });
    editScan(w, [&](ScanState& s) { s.resolution_depth = PyNumber(0.004); });
    // Points at the same array as oct_data. The reset clears oct_data but leaves this field set,
    // as checked below.
    editScan(w, [&](ScanState& s) { s.gRF_labelVolume = s.oct_data; });
    w.readouts().status_mouse_pos()->setText("3 , 4");
    // Setting up the widgets may already have reached the panel, so the counts below start from
    // zero and belong to the reset alone.
    h.panel()->calls.clear();

    // With false the OCTA path survives; the same call with true further down empties it.
    w._reset_for_new_data(false);
    EXPECT_EQ(ui.lineEdit_OCTAFilename->text(), "/tmp/a.ssada");
    EXPECT_EQ(ui.lineEdit_transfer_oct_name->text(), "my_oct");
    EXPECT_EQ(ui.spinBox_frameIdx->value(), 1);
    EXPECT_EQ(ui.spinBox_frameIdx->maximum(), 1);
    EXPECT_TRUE(ui.checkBox_OCTA->isChecked());
    EXPECT_EQ(w.readouts().status_mouse_pos()->text(), "x , y ");
    EXPECT_EQ(w.readouts().status_pixel_value_pos()->text(), "index: ");
    EXPECT_EQ(w.readouts().status_data_shape()->text(), "No data loaded");
    EXPECT_FALSE(w.scan().oct_data);
    EXPECT_EQ(w.scan().oct_data_range, (std::array<double, 2>{0, 1}));
    EXPECT_EQ(w.scan().flatten_baseline, -1);
    EXPECT_EQ(w.scan().resolution_depth, PyNumber(1));
    EXPECT_TRUE(w.scan().gRF_labelVolume);
    // Checking the OCTA box redraws once; the reset itself asks the panel to drop its data.
    EXPECT_EQ(h.panel()->count("onTabChanged"), 1);
    EXPECT_EQ(h.panel()->count("reset_state"), 1);
    EXPECT_EQ(h.panel()->count("request_bframe_refresh"), 0);

    // The OCTA box is already checked by the first reset. Checking it again emits no toggle, so
    // this time onTabChanged is expected zero times.
    h.panel()->calls.clear();
    w._reset_for_new_data(true);
    EXPECT_EQ(ui.lineEdit_OCTAFilename->text(), "");
    EXPECT_EQ(h.panel()->count("onTabChanged"), 0);
}

TEST(Cleanup, ReplacesThePanelAndSurvivesAFailingClose) {
    Hosted h;
    auto& w = *h.window;
    w.folders().last_opened_dir = "/data";
    // Closing the old panel now fails. cleanup() has to log that as a warning and still put a new
    // panel in place.
    h.panel()->failOnClose = true;
    gWarnings.clear();
    // The message handler is process-wide, so the previous one goes back right after cleanup() to
    // keep other output out of the list.
    auto previous = qInstallMessageHandler(captureWarnings);
    w.cleanup();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gWarnings.contains("Error during StrataPanel closeEvent: close failed"));
    ASSERT_EQ(h.factory.made.size(), 2u);
    EXPECT_EQ(w.strataPanel(), h.factory.made[1]);
    // One page, owned by the new panel: the old control widget must have left the stack.
    EXPECT_EQ(w.ui()->stackedWidget->count(), 1);
    EXPECT_EQ(w.ui()->stackedWidget->widget(0), h.factory.made[1]->controlWidget());
    EXPECT_EQ(w.ui()->statusbar->currentMessage(), "Layer Segmentation reset successfully");
    EXPECT_EQ(w.folders().last_opened_dir, "");
    // Objects given to deleteLater live until their DeferredDelete event is delivered, so it is
    // delivered here by hand. The first entry in made then reads as null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(h.factory.made[0]);
    // Counts the panels left in the layout. Items without a widget give a null pointer, which the
    // cast passes on as null, so they add nothing.
    int panels = 0;
    for (int i = 0; i < w.ui()->horizontalLayout_15->count(); ++i)
        panels += dynamic_cast<StrataPanelBase*>(w.ui()->horizontalLayout_15->itemAt(i)->widget()) != nullptr;
    EXPECT_EQ(panels, 1);
}

TEST(Cleanup, WithoutPanelDoesNothing) {
    StrataView w;
    // No events were processed, so there is no panel yet. cleanup() must then return without
    // clearing the folder or writing its success message.
    w.folders().last_opened_dir = "/data";
    w.cleanup();
    EXPECT_EQ(w.folders().last_opened_dir, "/data");
    EXPECT_EQ(w.ui()->statusbar->currentMessage(), "");
}

TEST(ProgressDialogs, DefaultsCancelAndCloseAtHundred) {
    StrataView w;
    w.show();
    QProgressDialog* plain = _create_progress_dialog(&w, "T", "working");
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(plain->maximum(), 100);
    EXPECT_EQ(plain->value(), 0);
    EXPECT_EQ(plain->windowModality(), Qt::WindowModal);
    // Without the fifth argument there is no button, so the user cannot cancel.
    EXPECT_TRUE(plain->findChildren<QPushButton*>().isEmpty());
    _update_progress_dialog(plain, 40, "more");
    EXPECT_EQ(plain->labelText(), "more");
    // An update without text keeps the label from the update before.
    _update_progress_dialog(plain, 50);
    EXPECT_EQ(plain->labelText(), "more");

    // Even with 200 in place of the default 100, an update to 100 closes the dialog.
    QProgressDialog* wide = _create_progress_dialog(&w, "T", "x", 200);
    _update_progress_dialog(wide, 100);
    EXPECT_FALSE(wide->isVisible());

    int cancels = 0;
    QProgressDialog* withCallback = _create_progress_dialog(&w, "T", "x", 100, true, [&] { ++cancels; });
    _update_progress_dialog(withCallback, 100);  // a programmatic close is no cancel
    EXPECT_EQ(cancels, 0);
    // A fresh dialog, as the one before has closed. The counter is still 0, so the 1 below comes
    // from the click.
    QProgressDialog* userCancel = _create_progress_dialog(&w, "T", "x", 100, true, [&] { ++cancels; });
    QTest::mouseClick(userCancel->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    // No callback is given here, and a click on the button must still close the dialog.
    QProgressDialog* selfClosing = _create_progress_dialog(&w, "T", "x", 100, true);
    QTest::mouseClick(selfClosing->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_FALSE(selfClosing->isVisible());
}

TEST(SizeCheck, AsksAndDropsOneVolume) {
    StrataView w;
    using qorvex::DType;
    using qorvex::NdArray;
    // The shapes differ in the first dimension alone, 100 against 200, which is enough to bring up
    // the question.
    const auto oct = NdArray::zeros(DType::UInt8, {100, 1024, 200});
    const auto octa = NdArray::zeros(DType::UInt8, {200, 1024, 200});
    // octKept says which volume survives: Yes drops the OCT and keeps the OCTA, while No and
    // Escape do the reverse.
    struct Case {
        QMessageBox::StandardButton answer;
        bool result;
        bool octKept;
    };
    for (const auto& c : {Case{QMessageBox::Yes, true, false}, Case{QMessageBox::No, false, true},
                          Case{QMessageBox::Escape, false, true}}) {
        ScriptedPrompter prompter;
        prompter.questionAnswers.push_back(c.answer);
        // Both volumes are set again in each round because the round before dropped one of them.
        editScan(w, [&](ScanState& s) { s.oct_data = s.oct_data_raw = oct; });
        editScan(w, [&](ScanState& s) { s.octa_data = s.octa_data_raw = octa; });
        EXPECT_EQ(w.scanGeometry()._confirm_octa_size_with_oct(), c.result);
        ASSERT_EQ(prompter.calls.size(), 1u);
        EXPECT_EQ(prompter.calls[0].title, "Data Size Mismatch");
        EXPECT_EQ(prompter.calls[0].text,
                  "The OCTA data size (200, 1024, 200) does not match the loaded OCT data size (100, 1024, 200).\n\n"
                  "Loading it will remove the OCT data. Do you want to continue?");
        EXPECT_EQ(bool(w.scan().oct_data) && bool(w.scan().oct_data_raw), c.octKept);
        EXPECT_EQ(bool(w.scan().octa_data) && bool(w.scan().octa_data_raw), !c.octKept);
        EXPECT_EQ(w.ui()->statusbar->currentMessage(), c.result ? "" : "OCTA not loaded: size does not match OCT");
        // Cleared so that the text of one round cannot satisfy the check of the next.
        w.ui()->statusbar->clearMessage();
    }
    // Gets no answers, since none of the checks below may ask; its call list must stay empty.
    ScriptedPrompter silent;
    editScan(w, [&](ScanState& s) { s.oct_data = NdArray::zeros(DType::UInt8, {200, 200, 1024}); });  // current view differs, the raw copy matches
    editScan(w, [&](ScanState& s) { s.oct_data_raw = octa; });
    editScan(w, [&](ScanState& s) { s.octa_data = octa; });
    EXPECT_TRUE(w.scanGeometry()._confirm_octa_size_with_oct());
    // With no OCTA volume there is nothing to compare, so the check passes without a question.
    editScan(w, [&](ScanState& s) { s.octa_data.reset(); });
    EXPECT_TRUE(w.scanGeometry()._confirm_octa_size_with_oct());
    EXPECT_TRUE(silent.calls.empty());
}

TEST(Resolution, StoresValuesAsGivenAndNeedsAnOctVolume) {
    StrataView w;
    EXPECT_EQ(w.scan().resolution_width.repr(), "1");
    // Numbers keep the form they were given: the integer 6 reads back as "6", not "6.0".
    w.scanGeometry().updateResolution({PyNumber(0.01), PyNumber(0.02), PyNumber(0.0039)}, {PyNumber(6), PyNumber(6)});
    EXPECT_EQ(w.scan().resolution_width.repr(), "0.01");
    EXPECT_EQ(w.scan().resolution_height.repr(), "0.02");
    EXPECT_EQ(w.scan().resolution_depth.repr(), "0.0039");
    EXPECT_EQ(w.scan().scan_width_mm.repr(), "6");
    EXPECT_EQ(w.scan().scan_height_mm.repr(), "6");
    // An OCTA volume alone does not count here, so the dialog is refused with "No data is loaded".
    editScan(w, [&](ScanState& s) { s.octa_data = qorvex::NdArray::zeros(qorvex::DType::UInt8, {2, 2, 2}); });
    w.scanGeometry().updateResolutionDlg();
    EXPECT_EQ(w.ui()->statusbar->currentMessage(), "No data is loaded");

    // With an OCT volume the dialog opens modally over the window and is gone afterwards.
    editScan(w, [&](ScanState& s) { s.oct_data = qorvex::NdArray::zeros(qorvex::DType::UInt8, {4, 8, 16}); });
    QString shownTitle;
    // Queued before the call because updateResolutionDlg blocks in the dialog's own event loop.
    // The timer fires inside that loop, notes the title and rejects the dialog, which lets the
    // call return.
    QTimer::singleShot(0, &w, [&] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shownTitle = dlg->windowTitle();
            dlg->reject();
        }
    });
    w.scanGeometry().updateResolutionDlg();
    EXPECT_EQ(shownTitle, "Scan Resolution");
    EXPECT_TRUE(w.findChildren<QDialog*>().isEmpty());
    // Rejecting the dialog must leave the stored values alone.
    EXPECT_EQ(w.scan().scan_width_mm.repr(), "6");
}
