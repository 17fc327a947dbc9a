// Construction of the panel: state, forms, side controls, boundary table and
// the wiring of every control, in the order that lets only the 3-D lighting
// handler run while the panel is built.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/curveset.h"
#include "qorvex/plot/curve_editor_plot.h"
#include "qorvex/sdk/app_context.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>

namespace {

void setIconFor(QAbstractButton* button, const QString& name) {
    if (auto icon = StrataPanel::getIcon(name)) button->setIcon(*icon);
}

}  // namespace

StrataPanel::StrataPanel(std::shared_ptr<PanelHost> parentWindow_, qorvex::sdk::AppContext* app_context_,
                         QString theme_)
    : StrataPanelBase(nullptr), parentWindow(std::move(parentWindow_)), app_context(app_context_),
      theme(std::move(theme_)) {
    strata_panel::ensurePanelModuleLoaded();
    if (app_context) {
        if (auto* manager = qobject_cast<qorvex::sdk::ThemeManager*>(
                app_context->get_component(QStringLiteral("theme_manager"))))
            theme = manager->get_current_theme();
    }
    setupUI();
}

void StrataPanel::setupUI() {
    // Forms: the panel form on the panel, the side form on its own widget.
    ui = std::make_unique<Ui_StrataPanel>();
    ui->setupUi(this);
    controlPanel = std::make_unique<Ui_StrataSideControlPanel>();
    StrataCtrlPanelWidget = new QWidget(nullptr);
    controlPanel->setupUi(StrataCtrlPanelWidget);

    setupSideControls();
    connectActionButtons();
    setupViews();
    _setup_view_docks();

    auto& u = *ui;
    auto spin = [this](QDoubleSpinBox* box, const char* name, void (StrataPanel::*slot)()) {
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, name, slot] { qorvex::Guard(lcStrataPanel, name).run([&] { (this->*slot)(); }); });
    };
    spin(u.doubleSpinBox_bframeA_cmbar_low, "onDoubleSpinBox_bframeA_cmbar_low_changed",
         &StrataPanel::onDoubleSpinBox_bframeA_cmbar_low_changed);
    spin(u.doubleSpinBox_bframeA_cmbar_high, "onDoubleSpinBox_bframeA_cmbar_heigh_changed",
         &StrataPanel::onDoubleSpinBox_bframeA_cmbar_heigh_changed);
    spin(u.doubleSpinBox_bframeB_cmbar_low, "onDoubleSpinBox_bframeB_cmbar_low_changed",
         &StrataPanel::onDoubleSpinBox_bframeB_cmbar_low_changed);
    spin(u.doubleSpinBox_bframeB_cmbar_high, "onDoubleSpinBox_bframeB_cmbar_heigh_changed",
         &StrataPanel::onDoubleSpinBox_bframeB_cmbar_heigh_changed);
    spin(u.doubleSpinBox_enfaceA_cmbar_low, "onDoubleSpinBox_enfaceA_cmbar_low_changed",
         &StrataPanel::onDoubleSpinBox_enfaceA_cmbar_low_changed);
    spin(u.doubleSpinBox_enfaceA_cmbar_high, "onDoubleSpinBox_enfaceA_cmbar_heigh_changed",
         &StrataPanel::onDoubleSpinBox_enfaceA_cmbar_heigh_changed);

    connect(u.pushButton_layoutdirection, &QPushButton::clicked, this,
            [this] { qorvex::Guard(lcStrataPanel, "onChangeBframeLayout").run([&] { onChangeBframeLayout(); }); });
    u.pushButton_layoutdirection->hide();
    connect(u.pushButton_bframe_type, &QPushButton::clicked, this,
            [this] { qorvex::Guard(lcStrataPanel, "onChangeBframeType").run([&] { onChangeBframeType(); }); });

    connectBoundaryControls();

    _sync_enface_slab_combobox();
    connect(u.comboBox_enfaceA_Slab, &QComboBox::currentTextChanged, this,
            [this] { qorvex::Guard(lcStrataPanel, "onEnfaceA_Slab_changed").run([&] { onEnfaceA_Slab_changed(); }); });
    connect(u.pushButton_enface_mode, &QPushButton::clicked, this,
            [this] { qorvex::Guard(lcStrataPanel, "onEnfaceModeButtonClicked").run([&] { onEnfaceModeButtonClicked(); }); });
    _set_slab_by_key(QStringLiteral("ILM"));

    subscribeTheme();
    installFrameKeys();
}

void StrataPanel::setupSideControls() {
    auto& cp = *controlPanel;
    m_ai = new AiRun(AiRunControls{cp.comboBox_gpu, cp.checkBox_sparse, cp.pushButton_ai_seg, cp.pushButton_Switch_Interp,
                                   cp.pushButton_Restart_Interp, cp.spinBox_Interp_step},
                     parentWindow, this);
    connect(m_ai, &AiRun::redrawRequested, this, [this](const UpdateUIItems& items) { _refreshGUI(items); });

    m_boundaries = new BoundaryControls(cp, this);
}

void StrataPanel::connectActionButtons() {
    auto& u = *ui;
    auto& cp = *controlPanel;
    auto clicked = [this](QAbstractButton* button, const char* name, auto slot) {
        connect(button, &QAbstractButton::clicked, this, [this, name, slot] { qorvex::Guard(lcStrataPanel, name).run([&] { (this->*slot)(); }); });
    };

    setIconFor(u.pushButton_layoutdirection, QStringLiteral("hlayout"));
    setIconFor(u.pushButton_bframe_type, QStringLiteral("fast"));
    u.pushButton_bframe_type->setToolTip(QStringLiteral("Change to Slow Scan View"));
    setIconFor(u.pushButton_transp, QStringLiteral("transpose-off"));
    u.pushButton_transp->setToolTip(QStringLiteral("Transpose OFF"));
    clicked(u.pushButton_transp, "onTranspose", &StrataPanel::onTranspose);
    setIconFor(u.pushButton_hide_right, QStringLiteral("expand"));
    clicked(u.pushButton_hide_right, "onHideRight", &StrataPanel::onHideRight);
    setIconFor(u.pushButton_bframeA_curves, QStringLiteral("curves-on"));
    u.pushButton_bframeA_curves->setIconSize(QSize(22, 22));
    u.pushButton_bframeA_curves->setToolTip(QStringLiteral("Hide Curves"));
    clicked(u.pushButton_bframeA_curves, "onToggleBframeACurves", &StrataPanel::onToggleBframeACurves);
    setIconFor(u.pushButton_hide_left, QStringLiteral("expand"));
    clicked(u.pushButton_hide_left, "onHideLeft", &StrataPanel::onHideLeft);
    cp.checkBox_keep_fluid->hide();
    connect(cp.pushButton_save_to_file, &QPushButton::clicked, this, [this] {
        qorvex::Guard(lcStrataPanel, "on_saveData").run([&] {
            if (parentWindow) parentWindow->on_saveData();
        });
    });
}

void StrataPanel::connectBoundaryControls() {
    connect(m_boundaries, &BoundaryControls::styleChanged, this,
            [this] { _refreshGUI(UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true}); });
    connect(m_boundaries, &BoundaryControls::visibilityChanged, this, [this] {
        const bool slab_changed = _sync_enface_slab_combobox();
        _refreshGUI(UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true, .enfaceA_img = slab_changed,
                                  .enfaceA_interp = slab_changed, .enfaceB_img = slab_changed});
    });
    connect(m_boundaries, &BoundaryControls::correctorChanged, this, [this](const QString& text) {
        if (bframe_plot_b) bframe_plot_b->setEditorType(text);
    });
}

void StrataPanel::subscribeTheme() {
    if (!app_context || !app_context->event_bus()) return;
    m_themeSubscription = app_context->event_bus()->subscribe(
        QStringLiteral("theme_changed"), this, [this](const qorvex::ValueDict& payload) {
            qorvex::Guard(lcStrataPanel, "_on_theme_changed").run([&] { _on_theme_changed(payload); });
        });
}
