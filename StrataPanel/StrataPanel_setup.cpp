// Construction of the panel: state, forms, side controls, boundary table and
// the wiring of every control, in the order that lets only the 3-D lighting
// handler run while the panel is built.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "qorvex/core/guard.h"
#include "StrataPanel/StrataPanel_vtk3d.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/curveset.h"
#include "qorvex/plot/color_button.h"
#include "qorvex/sdk/app_context.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>

namespace {

struct BoundaryRow {
    const char* key;
    qorvex::plot::ColorButton* StrataPanel::*button;
    QComboBox* Ui_StrataSideControlPanel::*line;
    QCheckBox* Ui_StrataSideControlPanel::*visible;
    QHBoxLayout* Ui_StrataSideControlPanel::*row;
    QColor color;
};

#define BOUNDARY_ROW(KEY, lower, layout, r, g, b)                                                               \
    BoundaryRow {                                                                                                 \
        KEY, &StrataPanel::ui_pushButton_##lower##_color, &Ui_StrataSideControlPanel::comboBox_##lower##_line,   \
            &Ui_StrataSideControlPanel::checkBox_##lower, &Ui_StrataSideControlPanel::layout, QColor(r, g, b)    \
    }

const std::vector<BoundaryRow>& boundaryRows() {
    static const std::vector<BoundaryRow> rows{
        BOUNDARY_ROW("PVD", pvd, horizontalLayout_40, 172, 81, 252),
        BOUNDARY_ROW("ILM", ilm, horizontalLayout_2, 0, 255, 0),
        BOUNDARY_ROW("NFLGCL", nflgcl, horizontalLayout_4, 0, 255, 255),
        BOUNDARY_ROW("GCLIPL", gclipl, horizontalLayout_5, 0, 155, 0),
        BOUNDARY_ROW("IPLINL", iplinl, horizontalLayout_6, 255, 145, 0),
        BOUNDARY_ROW("INLOPL", inlopl, horizontalLayout_7, 255, 0, 255),
        BOUNDARY_ROW("OPLONL", oplonl, horizontalLayout_8, 255, 255, 0),
        BOUNDARY_ROW("ELM", elm, horizontalLayout_9, 0, 155, 155),
        BOUNDARY_ROW("EZ", ez, horizontalLayout_10, 255, 85, 55),
        BOUNDARY_ROW("EZIZ", eziz, horizontalLayout_11, 13, 255, 203),
        BOUNDARY_ROW("IZRPE", izrpe, horizontalLayout_12, 255, 0, 255),
        BOUNDARY_ROW("RPEBM", rpebm, horizontalLayout_13, 0, 0, 255),
        BOUNDARY_ROW("SATHAL", sathal, horizontalLayout_14, 255, 50, 150),
        BOUNDARY_ROW("CHOROID", choroid, horizontalLayout_21, 250, 250, 55),
    };
    return rows;
}

#undef BOUNDARY_ROW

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

const BoundaryUi* StrataPanel::boundaryUi(const QString& key) const {
    for (const auto& b : curve_ui_mapping)
        if (b.key == key) return &b;
    return nullptr;
}

std::optional<QString> StrataPanel::slabKeyForText(const QString& text) const {
    for (const auto& [t, key] : _slab_display_to_key)
        if (t == text) return key;
    return std::nullopt;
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
    buildBoundaryTable();

    _sync_enface_slab_combobox();
    connect(u.comboBox_enfaceA_Slab, &QComboBox::currentTextChanged, this,
            [this] { qorvex::Guard(lcStrataPanel, "onEnfaceA_Slab_changed").run([&] { onEnfaceA_Slab_changed(); }); });
    connect(u.pushButton_enface_mode, &QPushButton::clicked, this,
            [this] { qorvex::Guard(lcStrataPanel, "onEnfaceModeButtonClicked").run([&] { onEnfaceModeButtonClicked(); }); });
    _set_slab_by_key(QStringLiteral("ILM"));

    setupBoundaryActors();

    connect(u.checkBox_all_curves_3d, &QCheckBox::stateChanged, this,
            [this](int state) { qorvex::Guard(lcStrataPanel, "_on_all_curves_3d_changed").run([&] { _on_all_curves_3d_changed(state); }); });
    u.comboBox_3d_mode->addItems({QStringLiteral("Headlight"), QStringLiteral("Three Lights"), QStringLiteral("Ambient"),
                                  QStringLiteral("Studio")});
    connect(u.comboBox_3d_mode, &QComboBox::currentTextChanged, this,
            [this](const QString& mode) { qorvex::Guard(lcStrataPanel, "_on_3d_mode_changed").run([&] { _on_3d_mode_changed(mode); }); });
    u.comboBox_3d_mode->setCurrentText(QStringLiteral("Studio"));

    subscribeTheme();
    installFrameKeys();
}

void StrataPanel::setupSideControls() {
    auto& cp = *controlPanel;
    cp.comboBox_gpu->addItem(QStringLiteral("AUTO"));
    available_devices = get_available_devices();
    for (const auto& device : available_devices) cp.comboBox_gpu->addItem(device.name);
    cp.comboBox_gpu->setCurrentIndex(0);
    connect(cp.comboBox_gpu, &QComboBox::currentIndexChanged, this,
            [this] { qorvex::Guard(lcStrataPanel, "onGPU_changed").run([&] { onGPU_changed(); }); });

    for (const auto& row : boundaryRows()) {
        auto* button = new qorvex::plot::ColorButton(row.color);
        this->*row.button = button;
        (cp.*row.row)->insertWidget(1, button);
    }

    connect(cp.comboBox_corrector, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { qorvex::Guard(lcStrataPanel, "onCorrector_changed").run([&] { onCorrector_changed(text); }); });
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
    setIconFor(u.pushButton_reset, QStringLiteral("reset"));
    clicked(u.pushButton_reset, "onResetCamera", &StrataPanel::onResetCamera);
    setIconFor(u.pushButton_transp, QStringLiteral("transpose-off"));
    u.pushButton_transp->setToolTip(QStringLiteral("Transpose OFF"));
    clicked(u.pushButton_transp, "onTranspose", &StrataPanel::onTranspose);
    setIconFor(cp.pushButton_Switch_Interp, QStringLiteral("OFF"));
    cp.pushButton_Switch_Interp->setIconSize(QSize(21, 21));
    cp.pushButton_Switch_Interp->setText(QStringLiteral("Interpolation: OFF"));
    clicked(cp.pushButton_Switch_Interp, "onSwitchInterpolation", &StrataPanel::onSwitchInterpolation);
    setIconFor(cp.pushButton_Restart_Interp, QStringLiteral("run-disabled"));
    cp.pushButton_Restart_Interp->setEnabled(false);
    clicked(cp.pushButton_Restart_Interp, "onRunInterpolation", &StrataPanel::onRunInterpolation);
    setIconFor(u.pushButton_hide_right, QStringLiteral("expand"));
    clicked(u.pushButton_hide_right, "onHideRight", &StrataPanel::onHideRight);
    setIconFor(u.pushButton_bframeA_curves, QStringLiteral("curves-on"));
    u.pushButton_bframeA_curves->setIconSize(QSize(22, 22));
    u.pushButton_bframeA_curves->setToolTip(QStringLiteral("Hide Curves"));
    clicked(u.pushButton_bframeA_curves, "onToggleBframeACurves", &StrataPanel::onToggleBframeACurves);
    setIconFor(u.pushButton_hide_left, QStringLiteral("expand"));
    clicked(u.pushButton_hide_left, "onHideLeft", &StrataPanel::onHideLeft);
    clicked(cp.pushButton_ai_seg, "on_AISeg", &StrataPanel::on_AISeg);
    cp.checkBox_sparse->hide();
    // clicked, not toggled: only the user's clicks reach the handler.
    clicked(cp.checkBox_sparse, "onSparseCheckBoxChanged", &StrataPanel::onSparseCheckBoxChanged);
    cp.checkBox_keep_fluid->hide();
    connect(cp.pushButton_save_to_file, &QPushButton::clicked, this, [this] {
        qorvex::Guard(lcStrataPanel, "on_saveData").run([&] {
            if (parentWindow) parentWindow->on_saveData();
        });
    });
}

void StrataPanel::connectBoundaryControls() {
    auto& cp = *controlPanel;
    for (const auto& row : boundaryRows())
        connect(this->*row.button, &qorvex::plot::ColorButton::colorChanged, this,
                [this] { qorvex::Guard(lcStrataPanel, "on_changedLayerBoundryStyle").run([&] { on_changedLayerBoundryStyle(); }); });
    for (const auto& row : boundaryRows())
        connect(cp.*row.line, &QComboBox::currentTextChanged, this,
                [this] { qorvex::Guard(lcStrataPanel, "on_changedLayerBoundryStyle").run([&] { on_changedLayerBoundryStyle(); }); });
    for (const auto& row : boundaryRows())
        connect(cp.*row.visible, &QCheckBox::stateChanged, this,
                [this](int state) { qorvex::Guard(lcStrataPanel, "on_changedLayerVisibility").run([&] { on_changedLayerVisibility(state); }); });
    connect(cp.checkBox_all, &QCheckBox::stateChanged, this, [this](int state) {
        qorvex::Guard(lcStrataPanel, "on_changedAllLayerVisibility").run([&] { on_changedAllLayerVisibility(state); });
    });
}

void StrataPanel::buildBoundaryTable() {
    auto& cp = *controlPanel;
    curve_ui_mapping.clear();
    for (const auto& row : boundaryRows())
        curve_ui_mapping.push_back(BoundaryUi{QString::fromLatin1(row.key), this->*row.button, cp.*row.line, cp.*row.visible});
    _slab_display_to_key.clear();
    for (std::size_t i = 0; i < curve_ui_mapping.size(); ++i)
        _slab_display_to_key.emplace_back(QStringLiteral("%1.%2").arg(i).arg(curve_ui_mapping[i].key),
                                          curve_ui_mapping[i].key);
}

void StrataPanel::subscribeTheme() {
    if (!app_context || !app_context->event_bus()) return;
    m_themeSubscription = app_context->event_bus()->subscribe(
        QStringLiteral("theme_changed"), this, [this](const qorvex::ValueDict& payload) {
            qorvex::Guard(lcStrataPanel, "_on_theme_changed").run([&] { _on_theme_changed(payload); });
        });
}
