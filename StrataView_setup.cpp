// Construction of the main window: the form, its parts and their wiring.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "window/DataSaving.h"
#include "window/Drops.h"
#include "window/FolderMemory.h"
#include "window/FrameBrowser.h"
#include "window/GuardedSlot.h"
#include "window/ScanGeometry.h"
#include "window/ScanStore.h"
#include "window/StatusReadouts.h"
#include "window/ViewTransforms.h"
#include "window/VolumeLoading.h"
#include "window/WorkspaceExchange.h"

#include "qorvex/plot/plot_options.h"
#include "qorvex/plot/plot_view.h"
#include "utils/icons/embedded_icons.h"
#include "utils/theme/window_theme.h"

#include "qorvex/sdk/app_context.h"

#include <QKeyEvent>
#include <QLoggingCategory>
#include <QStatusBar>
#include <QTimer>

#include <mutex>
#include <stdexcept>

// Builds the main window and connects its parts. create checks the options and calls the
// constructor, which does the process-wide setup once and then runs setupUI: form, theme, icons,
// and buildParts for the objects that do the window's work. Those parts share the ScanStore as
// their source of data and reach the panel through a lookup. The panel itself comes later, from a
// queued initialize_tabs. Key and drag events arriving at the window are passed on to the parts.
Q_LOGGING_CATEGORY(lcStrataView, "qorvex_ext_strataview.StrataView")

namespace {

// The flag is static, so a second window in the same process neither repeats the warnings nor sets
// the plot background again.
void loadModuleOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        probeVtk(VTK_AVAILABLE, QStringLiteral("this build has no VTK support"));
        qorvex::plot::setDefaultBackground(QColor(0x15, 0x15, 0x15, 0x3c));
    });
}

}  // namespace

// Returns available unchanged; a missing VTK is logged and does not stop the window from opening.
bool probeVtk(bool available, const QString& failure) {
    if (!available) {
        qCWarning(lcStrataView, "VTK modules not available: %s", qUtf8Printable(failure));
        qCWarning(lcStrataView, "VTK-related functionality will be disabled.");
    }
    return available;
}

void showBrowseIcon(QAbstractButton* button, const QIcon& icon) {
    // Without an image the button would be blank, so it gets "..." as its text.
    if (icon.isNull()) {
        button->setText(QStringLiteral("..."));
        return;
    }
    button->setIcon(icon);
}

// QMainWindow gets a null parent: parentWindow_ is merely stored, so destroying it does not delete
// this window. m_folders has to exist before setupUI, as buildParts dereferences it.
StrataView::StrataView(QWidget* parentWindow_, qorvex::sdk::AppContext* app_context_, QString theme_)
    : QMainWindow(nullptr), m_appContext(app_context_), m_parentWindow(parentWindow_), m_theme(std::move(theme_)),
      m_folders(std::make_unique<FolderMemory>()) {
    loadModuleOnce();
    setupUI();
}

// Defined in this file because Ui_StrataView and FolderMemory are complete types here, which their
// unique_ptr members need for deletion.
StrataView::~StrataView() = default;

// Accepts "theme" as the one option and falls back to "dark" without it. Options are checked
// before the window is created, so a bad one throws and leaves nothing to clean up. The caller
// receives a window without a Qt parent and has to see to its deletion.
StrataView* StrataView::create(QWidget* parentWindow_, qorvex::sdk::AppContext* app_context_,
                               const QVariantMap& options) {
    QString themeId = QStringLiteral("dark");
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (it.key() == QLatin1String("theme")) {
            if (it.value().typeId() != QMetaType::QString)
                throw std::invalid_argument("StrataView(): 'theme' must be a text");
            themeId = it.value().toString();
        } else if (it.key() == QLatin1String("parentWindow") || it.key() == QLatin1String("app_context")) {
            // These two already arrive as parameters, so finding them among the options as well is
            // an error and not an override.
            throw std::invalid_argument(
                QStringLiteral("StrataView() got multiple values for argument '%1'").arg(it.key()).toStdString());
        } else {
            throw std::invalid_argument(
                QStringLiteral("StrataView() got an unexpected keyword argument '%1'").arg(it.key()).toStdString());
        }
    }
    return new StrataView(parentWindow_, app_context_, themeId);
}

// Valid once buildParts has created m_store; code that runs earlier during construction must not
// call it.
const ScanState& StrataView::scan() const { return m_store->scan(); }

qorvex::sdk::AppContext* StrataView::app_context() const { return m_appContext; }

QIcon StrataView::getIcon(const QString& iconName) { return strataview::embeddedIcon(iconName); }

void StrataView::setupUI() {
    m_ui = std::make_unique<Ui_StrataView>();
    m_ui->setupUi(this);
    // The side column scrolls with the style's own bars, of a width a
    // pointer can take and in the theme's colours.
    m_ui->scrollArea->setStyleSheet(QString());
    strataview::applyWindowTheme(this, m_theme);

    m_ui->centralwidget->setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(true);
    m_ui->centralwidget->setAcceptDrops(true);

    m_ui->statusbar->setStyleSheet(QStringLiteral("background-color: #16825d;color: #ffffff;font-size: 9pt;"));
    setWindowIcon(getIcon(QStringLiteral("windowIcon")));
    for (QPushButton* browse : {m_ui->pushButton_openOCT, m_ui->pushButton_openOCTA, m_ui->pushButton_openSeg})
        showBrowseIcon(browse, getIcon(QStringLiteral("folder-open")));
    // removeTab takes the page out of the tab widget without deleting it, so pointers in m_ui to
    // widgets on that page stay valid.
    m_ui->tabWidget_dataSource->removeTab(0);
    // Hidden and not deleted: ViewTransforms is given the three combo boxes, and the panel host
    // hands out two of them.
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->label_25, m_ui->label_26, m_ui->label_27,
                                                      m_ui->comboBox_flatten, m_ui->comboBox_flip,
                                                      m_ui->comboBox_permute})
        w->hide();

    // Has to follow setupUi, because the parts receive the form's widgets in their constructors.
    buildParts();

    m_tabInitializers = TabInitializers{{QStringLiteral("StrataPanel"), [this](int idx) { add_strata_panel_tab(idx); }}};
    // Queued so that the constructor finishes first. A factory passed to setPanelFactory before
    // the event loop gets to this call is still used for the first panel.
    QTimer::singleShot(0, this, panelCreationGuard().slot([this] { initialize_tabs(); }));
}

// The order of creation matters, since the parts take references to earlier ones: ViewTransforms
// needs the store, frames and readouts, VolumeLoading also needs the geometry and transforms, and
// Drops comes last because it uses nearly all of them. Moving one up would dereference a pointer
// not yet set.
void StrataView::buildParts() {
    Ui_StrataView& u = *m_ui;
    QStatusBar* status = u.statusbar;
    // A lookup and not a pointer, because no panel exists yet and cleanup later replaces it with
    // another.
    const PanelLookup panel = [this] { return m_panel.data(); };
    // Passing false keeps the path fields and workspace sources, so a load started from them does
    // not erase its own input.
    const auto reset = [this] { _reset_for_new_data(false); };

    m_store = new ScanStore(this);
    m_readouts = new StatusReadouts(status, *m_store, this);
    m_frames = new FrameBrowser(u.spinBox_frameIdx, u.lineEdit_totalFrame, u.centralwidget, status, *m_readouts, panel,
                                this);
    m_geometry = new ScanGeometry(u.pushButton_update_resolution, *m_store, status, this);
    m_transforms = new ViewTransforms(
        {u.comboBox_flatten, u.comboBox_permute, u.comboBox_flip, u.spinBox_roi_top, u.spinBox_roi_bot,
         u.pushButton_auto_roi},
        *m_store, *m_frames, *m_readouts, status, this, panel,
        [this](bool autoRange, bool roiUpdate) { onTabChanged(autoRange, roiUpdate); });
    m_workspace = new WorkspaceExchange({u.comboBox_OCT, u.comboBox_OCTA, u.comboBox_Seg, u.pushButton_refreshDatalist,
                                         u.lineEdit_transfer_oct_name, u.lineEdit_transfer_octa_name,
                                         u.lineEdit_transfer_seg_name, u.pushButton_transfer_oct,
                                         u.pushButton_transfer_octa, u.pushButton_transfer_seg},
                                        *m_store, *m_transforms, *m_frames, m_appContext, m_parentWindow, status, this);
    m_loading = new VolumeLoading({u.lineEdit_OCTFilename, u.lineEdit_OCTAFilename, u.lineEdit_SegFilename,
                                   u.pushButton_openOCT, u.pushButton_openOCTA, u.pushButton_openSeg,
                                   u.pushButton_loadData, u.pushButton_load_settings},
                                  {*m_store, *m_transforms, *m_frames, *m_readouts, *m_geometry, *m_folders, panel,
                                   reset},
                                  status, this);
    // The paths are fetched when the function is called, so saving sees what is loaded then and
    // not what was loaded at construction.
    m_saving = new DataSaving(*m_store, *m_folders, [this] { return m_loading->loadedVolumePaths(); }, status, this);
    m_drops = new Drops({*m_store, *m_loading, *m_workspace, *m_transforms, *m_frames, *m_readouts, *m_geometry,
                         *m_folders, reset},
                        u.centralwidget, status, this);
    connect(u.checkBox_OCTA, &QCheckBox::stateChanged, this,
            guardedSlot(status, "on_changedOCTAVisibility", [this] { on_changedOCTAVisibility(); }));
}

// ---- the window's own events: frame keys over a plot, drops anywhere -------------

void StrataView::keyReleaseEvent(QKeyEvent* event) {
    // Frame keys count while a plot has the focus. With another widget focused, or none, the cast
    // gives null and the frame stays.
    if (!qobject_cast<qorvex::plot::PlotView*>(focusWidget())) return;
    m_frames->stepFrame(event);
    QMainWindow::keyReleaseEvent(event);
}

// This and the next three handlers leave the event entirely to Drops; the base class is not
// called, so accepting or ignoring a drag is decided there.
void StrataView::dragEnterEvent(QDragEnterEvent* event) { m_drops->dragEnterEvent(event); }
void StrataView::dragMoveEvent(QDragMoveEvent* event) { m_drops->dragMoveEvent(event); }
void StrataView::dragLeaveEvent(QDragLeaveEvent* event) { m_drops->dragLeaveEvent(event); }
void StrataView::dropEvent(QDropEvent* event) { m_drops->dropEvent(event); }
