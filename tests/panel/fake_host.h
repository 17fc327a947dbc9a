/*
 * Answers the panel's queries from a public `state` struct and from widgets the object owns, so a
 * test steers the panel by assigning fields. Calls going the other way leave something to check:
 * saves and browse refreshes bump counters, and an AI result is written back into `state`, where
 * the next query returns it. Assigning to `state` emits no signal, so the test itself has to
 * trigger whatever makes the panel read it again. The widgets need a QApplication to exist before
 * a host is constructed.
 */
#pragma once
// A stand-in main window for panel tests: real form widgets, the state the
// test sets, and counters of the operations the panel calls.

#include "StrataPanel/PanelHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>

#include <memory>

class FakeHost : public PanelHost {
public:
    // A QSpinBox starts at 0 to 99, so this range also moves the frame number from 0 to 1. The ROI
    // boxes keep Qt's default, where setValue(416) ends up as 99 unless the test widens the range
    // first.
    FakeHost() { frame->setRange(1, 10); }

    // What the host shows; an AI result installs into `active`, `labels`
    // and `generation`.
    struct State {
        // Null until the test sets them, and the getters pass the null on.
        qorvex::ArrayPtr oct, octa, octFlat, octaFlat, offset;
        qorvex::CurveStorePtr store;
        qorvex::CurveSetPtr active;
        qorvex::ArrayPtr labels;
        qorvex::ViewTransform view;
        bool flattened = false;
        quint64 generation = 0;
        bool ctrlBrowse = false;
    } state;
    int saves = 0;
    int browseRefreshes = 0;

    // Owned here without a Qt parent; the getters lend raw pointers that die with the host.
    std::unique_ptr<QSpinBox> frame = std::make_unique<QSpinBox>();
    std::unique_ptr<QSpinBox> roiTop = std::make_unique<QSpinBox>();
    std::unique_ptr<QSpinBox> roiBot = std::make_unique<QSpinBox>();
    std::unique_ptr<QComboBox> permute = std::make_unique<QComboBox>();
    std::unique_ptr<QComboBox> flip = std::make_unique<QComboBox>();
    std::unique_ptr<QCheckBox> octaBox = std::make_unique<QCheckBox>();
    std::unique_ptr<QStatusBar> status = std::make_unique<QStatusBar>();
    std::unique_ptr<QLabel> mousePos = std::make_unique<QLabel>();
    std::unique_ptr<QLabel> pixelValue = std::make_unique<QLabel>();

    qorvex::ArrayPtr oct_data() const override { return state.oct; }
    qorvex::ArrayPtr octa_data() const override { return state.octa; }
    qorvex::ArrayPtr oct_data_flatten() const override { return state.octFlat; }
    qorvex::ArrayPtr octa_data_flatten() const override { return state.octaFlat; }
    std::array<double, 2> oct_data_range() const override { return {0.0, 1.0}; }
    std::array<double, 2> octa_data_range() const override { return {0.0, 1.0}; }
    qorvex::ArrayPtr flatten_offset() const override { return state.offset; }
    qorvex::CurveStorePtr curve_data_dict() const override { return state.store; }
    qorvex::CurveSetPtr gCurve_data() const override { return state.active; }
    qorvex::ViewTransform viewTransform() const override { return state.view; }
    bool flattenedView() const override { return state.flattened; }
    quint64 dataGeneration() const override { return state.generation; }
    QSpinBox* spinBox_frameIdx() const override { return frame.get(); }
    QSpinBox* spinBox_roi_top() const override { return roiTop.get(); }
    QSpinBox* spinBox_roi_bot() const override { return roiBot.get(); }
    QComboBox* comboBox_permute() const override { return permute.get(); }
    QComboBox* comboBox_flip() const override { return flip.get(); }
    QCheckBox* checkBox_OCTA() const override { return octaBox.get(); }
    QStatusBar* statusbar() const override { return status.get(); }
    QLabel* status_mouse_pos() const override { return mousePos.get(); }
    QLabel* status_pixel_value_pos() const override { return pixelValue.get(); }
    void on_saveData() override { ++saves; }
    bool _isCtrlBrowseActive() const override { return state.ctrlBrowse; }
    void _scheduleBrowseRefresh() override { ++browseRefreshes; }
    void _update_data_status_bar() override {}
    void installAiResult(const qorvex::ViewTransform& runView, qorvex::CurveSetPtr curves,
                         qorvex::ArrayPtr l) override {
        // Filed under the view the run used, not `state.view`, and before the move below takes
        // `curves` away. Without a store the result still becomes active.
        if (state.store) state.store->set(runView.curveKey(), curves);
        state.active = std::move(curves);
        state.labels = std::move(l);
        ++state.generation;
    }
};
