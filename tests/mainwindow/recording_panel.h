/*
 * Apart from controlWidget(), each overridden call goes through record() into one vector, so a
 * test can check both the number and the order of the window's requests. PanelFactoryScope fills
 * StrataView's static factory slot with a lambda that builds such a panel and notes the window and
 * theme it was given. The scope has to exist before the window asks for its panel, and its
 * destructor leaves an empty factory behind.
 */
#pragma once
// A stand-in for the segmentation panel that records what the main window
// asks of it, installed as the window's panel factory while it lives.

#include "StrataView.h"

#include <QLabel>
#include <QPointer>

#include <functional>
#include <stdexcept>
#include <vector>

class RecordingPanel : public StrataPanelBase {
public:
    // The flags keep argument order: onTabChanged stores autoRange in a and roi_update in b, while
    // a lone browse goes into a.
    struct Call {
        QString what;
        UpdateUIItems items;
        bool a = false;
        bool b = false;
    };
    std::vector<Call> calls;
    // The close is recorded before the throw, so a failing close still counts.
    bool failOnClose = false;
    QPointer<QWidget> control = new QLabel("controls");
    StrataView* window = nullptr;
    QString theme;

    QWidget* controlWidget() const override { return control; }
    void onTabChanged(bool autoRange, bool roi_update) override { record("onTabChanged", {}, autoRange, roi_update); }
    void reset_state() override { record("reset_state"); }
    void closePanel(QCloseEvent*) override {
        record("close");
        if (failOnClose) throw std::runtime_error("close failed");
    }
    void _refreshGUI(const UpdateUIItems& items, bool browse) override { record("_refreshGUI", items, browse); }
    void request_bframe_refresh(const UpdateUIItems& items, bool browse) override {
        record("request_bframe_refresh", items, browse);
    }
    void _refreshBrowseFrame() override { record("_refreshBrowseFrame"); }
    void _ensureVolumeDataOnPlots(const qorvex::ArrayPtr& volume) override {
        record("_ensureVolumeDataOnPlots");
        handed.push_back(volume);
    }
    std::vector<qorvex::ArrayPtr> handed;

    void record(const QString& what, const UpdateUIItems& items = {}, bool a = false, bool b = false) {
        calls.push_back(Call{what, items, a, b});
    }

    int count(const QString& what) const {
        int n = 0;
        for (const auto& c : calls) n += c.what == what ? 1 : 0;
        return n;
    }
};

// Installs a factory of recording panels (or a failing one) for its lifetime;
// `made` lists every panel it built.
class PanelFactoryScope {
public:
    // A panel that has been deleted keeps its entry here, but the QPointer reads null.
    std::vector<QPointer<RecordingPanel>> made;
    explicit PanelFactoryScope(bool fail = false) {
        StrataView::setPanelFactory([this, fail](StrataView* w, qorvex::sdk::AppContext*, const QString& theme) -> StrataPanelBase* {
            if (fail) throw std::runtime_error("no GPU");
            auto* p = new RecordingPanel;
            p->window = w;
            p->theme = theme;
            made.emplace_back(p);
            return p;
        });
    }
    ~PanelFactoryScope() { StrataView::setPanelFactory({}); }
    // Null both when no panel was built and when the newest one is gone.
    RecordingPanel* last() const { return made.empty() ? nullptr : made.back().data(); }
};
