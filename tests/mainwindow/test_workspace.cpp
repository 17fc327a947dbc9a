/*
 * Drives a StrataView against a workspace and checks three things: which workspace entries its
 * combo boxes list, what a transfer writes back, and which names the transfer field accepts. The
 * workspace comes from the context's workspace_manager in some tests and from a parent widget
 * implementing WorkspaceHost in others. Scan data is put in place through editScan, then
 * on_transferData or a button click sends it out, and the result is read back from the manager or
 * from the updates HostWindow recorded.
 */
#include "active_window.h"
#include "recording_panel.h"
#include "scan_edit.h"
#include "StrataView.h"
#include "window/WorkspaceExchange.h"
#include "ui_StrataViewForm.h"

#include "qorvex/sdk/app_context.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <memory>

using qorvex::DType;
using qorvex::NdArray;
using qorvex::Value;
using qorvex::ValueDict;

namespace {

// A host window that keeps a workspace itself.
class HostWindow : public QWidget, public qorvex::sdk::WorkspaceHost {
public:
    // Seeded before the StrataView is built, because the boxes are expected to be filled as soon
    // as the constructor returns.
    ValueDict data;
    std::vector<ValueDict> updates;
    ValueDict get_workspace_data() const override { return data; }
    // Keeps each update as it arrived and then merges it key by key, so entries the update does
    // not mention stay. With "other" held and "seg_data" arriving, the result has both keys.
    void update_workspace_data(const ValueDict& d, const QString& source) override {
        EXPECT_EQ(source, "StrataPanel");
        updates.push_back(d);
        for (int i = 0; i < d.size(); ++i) data.insert(d.keyAt(i), d.valueAt(i));
    }
};

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// The dictionary form of a curve set, which the listing accepts both as an entry itself and nested
// under a "curve" key.
Value curveSetValue() { return qorvex::create_zero_curve(2, 10, 3)->toValue(); }

}  // namespace

// Only 3-D arrays reach the two volume boxes, and the same ones reach both: the 2-D and 4-D arrays
// and the text appear nowhere. A nested "curve" must really be a curve set, so "wrappedBad" with
// its 5 is left out. "vol3b" is flipped and of another element type, and neither keeps it off the
// list.
TEST(WorkspaceListing, SortsVariablesIntoTheBoxes) {
    QWidget parent;
    // Declared before the window that receives its raw pointer, so that it is destroyed after it.
    std::unique_ptr<qorvex::sdk::AppContext> context(qorvex::sdk::makeStandardAppContext("", "dark"));
    auto* manager = qobject_cast<qorvex::sdk::WorkspaceManager*>(context->get_component("workspace_manager"));
    manager->update_workspace_data(ValueDict{
        {"vol3", NdArray::zeros(DType::UInt8, {2, 3, 4})},
        {"img2", NdArray::zeros(DType::Float32, {3, 4})},
        {"seg", curveSetValue()},
        {"wrapped", ValueDict{{"curve", curveSetValue()}, {"meta", 1}}},
        {"wrappedBad", ValueDict{{"curve", 5}}},
        {"vol4", NdArray::zeros(DType::UInt8, {1, 2, 3, 4})},
        {"note", "text"},
        {"vol3b", NdArray::zeros(DType::Float64, {5, 5, 5})->flip(1)},
    });
    StrataView w(&parent, context.get());
    EXPECT_EQ(items(w.ui()->comboBox_OCT), (QStringList{"Select OCT Data", "vol3", "vol3b"}));
    EXPECT_EQ(items(w.ui()->comboBox_OCTA), (QStringList{"Select OCTA Data", "vol3", "vol3b"}));
    EXPECT_EQ(items(w.ui()->comboBox_Seg), (QStringList{"Select Segmentation Data", "seg", "wrapped"}));

    // A refresh puts every box back on its first entry and leaves loaded data alone.
    editScan(w, [&](ScanState& s) { s.oct_data = NdArray::zeros(DType::UInt8, {2, 3, 4}); });
    // With signals blocked, index 1 is set without running the handlers connected to the box. The
    // return to index 0 below is then the refresh's doing alone.
    w.ui()->comboBox_OCT->blockSignals(true);
    w.ui()->comboBox_OCT->setCurrentIndex(1);
    w.ui()->comboBox_OCT->blockSignals(false);
    w.ui()->pushButton_refreshDatalist->click();
    EXPECT_EQ(w.ui()->comboBox_OCT->currentIndex(), 0);
    EXPECT_TRUE(w.scan().oct_data);

    // Without a host window nothing is listed, whatever the context holds.
    StrataView orphan(nullptr, context.get());
    EXPECT_EQ(items(orphan.ui()->comboBox_OCT), QStringList{"Select OCT Data"});
    EXPECT_EQ(items(orphan.ui()->comboBox_Seg), QStringList{"Select Segmentation Data"});
}

// With a null context the entries are read from the parent widget, provided it implements
// WorkspaceHost.
TEST(WorkspaceListing, HostWindowWorkspaceWhenThereIsNoContext) {
    HostWindow host;
    host.data.insert("vol", NdArray::zeros(DType::UInt16, {2, 2, 2}));
    StrataView w(&host, nullptr);
    EXPECT_EQ(items(w.ui()->comboBox_OCT), (QStringList{"Select OCT Data", "vol"}));
    QWidget plainParent;  // a parent without a workspace counts as an empty one
    StrataView plain(&plainParent, nullptr);
    EXPECT_EQ(items(plain.ui()->comboBox_OCT), QStringList{"Select OCT Data"});
}

TEST(WorkspaceTransfer, CopiesVolumesSharesCurveArraysAndMerges) {
    QWidget parent;
    std::unique_ptr<qorvex::sdk::AppContext> context(qorvex::sdk::makeStandardAppContext("", "dark"));
    auto* manager = qobject_cast<qorvex::sdk::WorkspaceManager*>(context->get_component("workspace_manager"));
    manager->update_workspace_data(ValueDict{{"keep", 1}});
    StrataView w(&parent, context.get());
    QSignalSpy changes(manager, &qorvex::sdk::WorkspaceManager::workspaceChanged);

    // Nothing is loaded yet, so no transfer may touch the workspace. "Seg" runs last, which is why
    // its message is the one left in the status bar.
    for (const char* kind : {"OCT", "OCTA", "Seg"}) w.workspace().on_transferData(kind);
    EXPECT_EQ(w.ui()->statusbar->currentMessage(), "No segmentation data to transfer");
    EXPECT_EQ(changes.count(), 0);

    editScan(w, [&](ScanState& s) { s.oct_data_raw = NdArray::fromVector<std::uint16_t>({1, 2, 2}, {1, 2, 3, 4}); });
    editScan(w, [&](ScanState& s) { s.octa_data_raw = NdArray::zeros(DType::Float32, {1, 2, 2}); });
    editScan(w, [&](ScanState& s) { s.gCurve_data = qorvex::create_zero_curve(1, 2, 2); });
    w.ui()->lineEdit_transfer_oct_name->setText("scan");
    for (const char* kind : {"OCT", "OCTA", "Seg"}) w.workspace().on_transferData(kind);
    EXPECT_EQ(changes.count(), 3);

    const auto ws = manager->get_workspace_data();
    // "keep" survives in first place, so a transfer merges rather than replaces. The OCT goes
    // under the typed name, the other two under their defaults.
    EXPECT_EQ(ws.keys(), (QStringList{"keep", "scan", "octa_data", "seg_data"}));
    const auto& copy = ws.at("scan").asArray();
    // Equal values in a different buffer show that the volume was copied. The ILM array compared
    // further down is the very same object on both sides, so curve arrays are shared.
    EXPECT_NE(copy->buffer(), w.scan().oct_data_raw->buffer());
    EXPECT_TRUE(qorvex::arraysEqual(*copy, *w.scan().oct_data_raw));
    const auto set = qorvex::validate_curve(ws.at("seg_data"));
    ASSERT_TRUE(set);
    EXPECT_EQ(ws.at("seg_data").asDict().at("curves").asDict().at("ILM").asArray(), w.scan().gCurve_data->curve("ILM"));
    // The transfer refreshed the listing.
    EXPECT_EQ(items(w.ui()->comboBox_OCT), (QStringList{"Select OCT Data", "scan", "octa_data"}));
}

// A context without a workspace manager makes the transfer fall through to the parent window. The
// update carries only the new key, not the host's "other"; the merge is left to the host.
TEST(WorkspaceTransfer, ContextWithoutWorkspaceHandsANewMapToTheHostWindow) {
    HostWindow host;
    host.data.insert("other", 7);
    qorvex::sdk::AppContext bare;
    StrataView w(&host, &bare);
    editScan(w, [&](ScanState& s) { s.gCurve_data = qorvex::create_zero_curve(1, 2, 2); });
    w.workspace().on_transferData("Seg");
    ASSERT_EQ(host.updates.size(), 1u);
    EXPECT_EQ(host.updates[0].keys(), QStringList{"seg_data"});
    EXPECT_EQ(host.data.keys(), (QStringList{"other", "seg_data"}));

    // Neither context nor parent here, so the transfer ends in a status message naming the entry
    // that went nowhere.
    StrataView alone;
    editScan(alone, [&](ScanState& s) { s.gCurve_data = qorvex::create_zero_curve(1, 2, 2); });
    alone.workspace().on_transferData("Seg");
    EXPECT_EQ(alone.ui()->statusbar->currentMessage(), "No host workspace: seg_data not transferred");
}

// The transfer names as a user types them into the shown "Save to WS" tab.
class WorkspaceNames : public ::testing::Test {
protected:
    // The window has to be active on the right tab, since the tests send real clicks and keys that
    // depend on focus. A fatal failure here keeps the test body from running.
    void SetUp() override {
        manager = qobject_cast<qorvex::sdk::WorkspaceManager*>(context->get_component("workspace_manager"));
        window = std::make_unique<StrataView>(&parent, context.get());
        ASSERT_TRUE(showActiveOnTab(*window, "Save to WS"));
        editScan(*window, [&](ScanState& s) { s.gCurve_data = qorvex::create_zero_curve(1, 2, 2); });
    }
    QLineEdit* field() const { return window->ui()->lineEdit_transfer_seg_name; }
    // Clicks into the field, selects all and types `text` over it.
    void typeOver(const QString& text) {
        // The click gives the field focus, checked before any key is sent. Selecting everything
        // then lets the first typed character replace the old text.
        QTest::mouseClick(field(), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), field());
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field(), text);
    }

    // Members are destroyed in reverse order, and the order matters: the window goes first, while
    // its parent and context still exist. It thereby leaves its parent's child list before the
    // parent would delete it a second time.
    PanelFactoryScope panels;
    QWidget parent;
    std::unique_ptr<qorvex::sdk::AppContext> context{qorvex::sdk::makeStandardAppContext("", "dark")};
    qorvex::sdk::WorkspaceManager* manager = nullptr;
    std::unique_ptr<StrataView> window;
};

// In "2nd seg-data#1" the leading digit gains an underscore in front, and the space, hyphen and
// hash each turn into one, giving "_2nd_seg_data_1".
TEST_F(WorkspaceNames, TypedTextIsKeptWithUnderscoresForWhatANameCannotHold) {
    const std::vector<std::pair<QString, QString>> table{
        {"2nd seg-data#1", "_2nd_seg_data_1"}, {"index", "index"}, {"classes", "classes"},
        {"my scan", "my_scan"},                {"a.b", "a_b"},     {"volume_1", "volume_1"}};
    for (const auto& [typed, expected] : table) {
        SCOPED_TRACE(typed.toStdString());
        typeOver(typed);
        EXPECT_EQ(field()->text(), expected);
        // The corrected text can be longer than what was typed, so the cursor has to follow it to
        // the end or the next key would land inside the name.
        EXPECT_EQ(field()->cursorPosition(), expected.size());
    }
    // A character typed inside the name: the cursor stays after it.
    field()->setCursorPosition(3);
    // The loop left "volume_1" in the field. A hyphen typed after "vol" becomes an underscore and
    // moves the cursor from 3 to 4.
    QTest::keyClick(field(), Qt::Key_Minus);
    EXPECT_EQ(field()->text(), "vol_ume_1");
    EXPECT_EQ(field()->cursorPosition(), 4);
}

TEST_F(WorkspaceNames, TheFieldCanBeEmptiedAndAnEmptyFieldHandsOverTheDefaultName) {
    typeOver("seg");
    for (int i = 0; i < 3; ++i) QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_EQ(field()->text(), "");
    QTest::keyClicks(field(), "mine");
    EXPECT_EQ(field()->text(), "mine");
    QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field(), Qt::Key_Delete);
    EXPECT_EQ(field()->text(), "");

    // The default name appears only at the transfer, both as the workspace key and in the field.
    // Until then the field may stay empty.
    QTest::mouseClick(window->ui()->pushButton_transfer_seg, Qt::LeftButton);
    EXPECT_TRUE(manager->get_workspace_data().contains("seg_data"));
    EXPECT_EQ(field()->text(), "seg_data");
    // A reserved word is handed over as a name beside it, shown in the field.
    typeOver("class");
    EXPECT_EQ(field()->text(), "class");
    QTest::mouseClick(window->ui()->pushButton_transfer_seg, Qt::LeftButton);
    EXPECT_TRUE(manager->get_workspace_data().contains("class_"));
    EXPECT_EQ(field()->text(), "class_");
}
