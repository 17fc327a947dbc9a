// Construction of the panel: the forms, the components in the order their
// widgets are laid out, the docks, and the wiring between the components.

#include "StrataPanel/StrataPanel.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataPanelForm.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/plot_view.h"
#include "qorvex/sdk/app_context.h"

#include <QBoxLayout>
#include <QPushButton>

// Builds the panel in a fixed order and leaves it ready to show. The theme is settled first,
// because the views and docks take a dark flag when they are made. Both forms are filled next,
// since the components receive raw widget pointers from them, and the components exist before they
// are connected. Afterwards the components ask for redraws through signals that meet in
// _refreshGUI, while boundary edits and picks pass between them through connections made here. The
// theme subscription comes after the wiring, so its handler finds the views in place.
StrataPanel::StrataPanel(std::shared_ptr<PanelHost> parentWindow_, qorvex::sdk::AppContext* app_context_,
                         QString theme_)
    : StrataPanelBase(nullptr), theme(std::move(theme_)), parentWindow(std::move(parentWindow_)),
      app_context(app_context_) {
    strata_panel::ensurePanelModuleLoaded();
    // The host's current theme wins over the constructor argument. The argument stays when there
    // is no context or when the "theme_manager" component is absent or of another type.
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
    // Created without a parent, so the Qt tree does not own it until a layout or another widget
    // takes it in.
    StrataCtrlPanelWidget = new QWidget(nullptr);
    controlPanel->setupUi(StrataCtrlPanelWidget);

    makeComponents();
    wireComponents();
    subscribeTheme();
    installFrameKeys();
}

void StrataPanel::makeComponents() {
    auto& u = *ui;
    auto& cp = *controlPanel;
    // An exact match: a theme name other than "dark" is shown with the light styles.
    const bool dark = theme == QLatin1String("dark");
    m_ai = new AiRun(AiRunControls{cp.comboBox_gpu, cp.checkBox_sparse, cp.pushButton_ai_seg, cp.pushButton_Switch_Interp,
                                   cp.pushButton_Restart_Interp, cp.spinBox_Interp_step},
                     parentWindow, this);
    // Made before the B-frame, en-face and surface views because each of them is given
    // *m_boundaries as a reference.
    m_boundaries = new BoundaryControls(cp, this);
    cp.checkBox_keep_fluid->hide();
    connect(cp.pushButton_save_to_file, &QPushButton::clicked, this,
            qorvex::Guard(lcStrataPanel, "on_saveData").slot([this] {
                if (parentWindow) parentWindow->on_saveData();
            }));

    m_bframes = new BFrameViews(BFrameControls{u.doubleSpinBox_bframeA_cmbar_low, u.doubleSpinBox_bframeA_cmbar_high,
                                               u.doubleSpinBox_bframeB_cmbar_low, u.doubleSpinBox_bframeB_cmbar_high,
                                               u.pushButton_bframe_type, u.pushButton_bframeA_curves},
                                parentWindow, *m_boundaries, dark, this);
    m_enface = new EnfaceView(EnfaceControls{u.comboBox_enfaceA_Slab, u.pushButton_enface_mode, u.pushButton_transp,
                                             u.doubleSpinBox_enfaceA_cmbar_low, u.doubleSpinBox_enfaceA_cmbar_high},
                              parentWindow, *m_boundaries, dark, this);
    // Held by a unique_ptr, so it goes with the panel's members, before the QObject base deletes
    // the remaining children.
    m_surfaces = std::make_unique<SurfaceView>(
        SurfaceControls{u.pushButton_reset, u.checkBox_all_curves_3d, u.comboBox_3d_mode}, *m_boundaries, this);

    // The indices count the items the form already placed in each layout, so a change to the form
    // can move these widgets.
    u.horizontalLayout_33->insertWidget(3, m_bframes->widgets().barHolderA, 1);
    u.horizontalLayout_36->insertWidget(2, m_bframes->widgets().barHolderB, 1);
    u.horizontalLayout_31->insertWidget(3, m_enface->widgets().colorBarHolder);
    u.verticalLayout->insertWidget(1, m_bframes->widgets().viewA, 1);
    u.verticalLayout_2->insertWidget(1, m_bframes->widgets().viewB, 1);
    u.verticalLayout_3->insertWidget(1, m_enface->widgets().view, 1);
    // Index 3 is counted with the en-face view already at 1, so this line must follow that
    // insertion. The view may be null, and then nothing is inserted.
    if (QWidget* view = m_surfaces->view()) u.verticalLayout_3->insertWidget(3, view, 1);
    m_docks = new ViewDocks(u, m_enface->widgets().view, m_surfaces->view(), dark, this);
}

void StrataPanel::wireComponents() {
    const auto redraw = [this](const UpdateUIItems& items) { _refreshGUI(items); };
    connect(m_ai, &AiRun::redrawRequested, this, redraw);
    connect(m_bframes, &BFrameViews::redrawRequested, this, redraw);
    connect(m_enface, &EnfaceView::redrawRequested, this, redraw);
    connect(m_surfaces.get(), &SurfaceView::redrawRequested, this, redraw);
    // Background requests take their own route through request_bframe_refresh instead of going to
    // _refreshGUI like the four connections above.
    connect(m_bframes, &BFrameViews::backgroundRedrawRequested, this,
            [this](const UpdateUIItems& items) { request_bframe_refresh(items); });

    connect(m_boundaries, &BoundaryControls::styleChanged, this,
            [this] { _refreshGUI(UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true}); });
    // The 3-D view follows the boxes: with All Curves on it draws every shown
    // boundary, else the slab boundary alone.
    connect(m_boundaries, &BoundaryControls::visibilityChanged, this, [this] {
        // The slab box is synchronised first because its result decides what to redraw. With the
        // slab unchanged and All Curves off, only the curves of the two B-frames are requested;
        // with All Curves on, enfaceB_img is added.
        const bool slab_changed = m_enface->_sync_enface_slab_combobox();
        const bool all_curves = ui->checkBox_all_curves_3d->isChecked();
        _refreshGUI(UpdateUIItems{.bframeA_curve = true, .bframeB_curve = true, .enfaceA_img = slab_changed,
                                  .enfaceA_interp = slab_changed, .enfaceB_img = slab_changed || all_curves});
    });
    connect(m_boundaries, &BoundaryControls::correctorChanged, m_bframes, &BFrameViews::setEditorType);
    connect(m_bframes, &BFrameViews::correctorShown, m_boundaries, &BoundaryControls::showCorrector);
    // The corrector is offered only while the B-frame type is not slow, hence the negation.
    connect(m_bframes, &BFrameViews::typeChanged, m_boundaries,
            [this](bool slow) { m_boundaries->setCorrectorAvailable(!slow); });

    // Both sources are functions called when the value is needed, so the views read the current
    // cut and interpolation state, not a copy from wiring time.
    m_enface->setSlowCutSource([this] { return m_bframes->slowCut(); });
    m_bframes->setInterpolationSource([this] { return m_ai->enableInterpolation; });
    connect(m_bframes, &BFrameViews::boundaryEditStoring, m_enface, &EnfaceView::_set_slab_by_key);
    // The plot names the last A-scan it corrected; the marks run to the end
    // just past it.
    connect(m_bframes, &BFrameViews::boundaryEdited, m_ai,
            [this](const QString& key, int frame, double firstAscan, double lastAscan) {
                // Turns an inclusive last A-scan into an exclusive end: an edit of A-scans 40 to
                // 52 is passed on as 40 to 53.
                m_ai->_update_interp_regions(key, frame, firstAscan, lastAscan + 1.0);
            });
    connect(m_enface, &EnfaceView::transposeChanged, this, [this] { m_surfaces->onResetCamera(); });
    connect(m_enface, &EnfaceView::cutPicked, this, &StrataPanel::onCutPicked);
    connect(m_surfaces.get(), &SurfaceView::surfacePicked, this, &StrataPanel::_apply_3d_pick_to_frames);
}

void StrataPanel::subscribeTheme() {
    // Without a context or an event bus the panel keeps the theme it was built with.
    if (!app_context || !app_context->event_bus()) return;
    // _on_theme_changed throws a ValueError when "theme_id" is not a text, so the call runs inside
    // a Guard instead of throwing straight into the event bus.
    m_themeSubscription = app_context->event_bus()->subscribe(
        QStringLiteral("theme_changed"), this, [this](const qorvex::ValueDict& payload) {
            qorvex::Guard(lcStrataPanel, "_on_theme_changed").run([&] { _on_theme_changed(payload); });
        });
}
