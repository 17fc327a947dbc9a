// Construction and signal wiring of the main window.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/plot_options.h"
#include "utils/icons/embedded_icons.h"
#include "utils/theme/window_theme.h"

#include "qorvex/sdk/app_context.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <mutex>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcStrataView, "qorvex_ext_strataview.StrataView")

const QStringList StrataView::_VOLUME_FILE_EXTENSIONS{".foct", ".oct",   ".ioct", ".dcm", ".tif",
                                                       ".tiff", ".ssada", ".octa", ".img"};
const QStringList StrataView::_MAT_DROP_VARIABLES{
    "oct",         "octa",        "curve", "seg",     "imgMat",         "imageMat",        "octaMat",
    "imageMatAg",  "volume_size", "permute", "flip",  "flatten_offset", "flatten_baseline"};
const std::vector<std::pair<QString, QString>> StrataView::_LOADER_SETTINGS_KEYS{
    {"oct", "oct_loader"}, {"octa", "octa_loader"}, {"seg", "seg_loader"}};

namespace {

// Swallows the listed events before the widget sees them. They stay marked
// ignored, so Qt passes key and wheel events on to the parents.
class IgnoreEvents final : public QObject {
public:
    IgnoreEvents(QObject* parent, std::initializer_list<QEvent::Type> types) : QObject(parent), m_types(types) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (!m_types.contains(event->type())) return false;
        event->ignore();
        return true;
    }

private:
    QList<QEvent::Type> m_types;
};

// Hands a widget's drag-enter, drag-leave and drop events to the window's
// handlers in place of the widget's own; drag-move keeps the widget's handling.
class ReplaceDropHandling final : public QObject {
public:
    using Enter = void (StrataView::*)(QDragEnterEvent*);
    using Leave = void (StrataView::*)(QDragLeaveEvent*);
    using Drop = void (StrataView::*)(QDropEvent*);
    ReplaceDropHandling(StrataView* window, Enter enter, Leave leave, Drop drop)
        : QObject(window), m_window(window), m_enter(enter), m_leave(leave), m_drop(drop) {}

    bool eventFilter(QObject*, QEvent* event) override {
        const qorvex::Guard guard(lcStrataView, "drag and drop handling");
        switch (event->type()) {
        case QEvent::DragEnter: guard.run([&] { (m_window->*m_enter)(static_cast<QDragEnterEvent*>(event)); }); return true;
        case QEvent::DragLeave: guard.run([&] { (m_window->*m_leave)(static_cast<QDragLeaveEvent*>(event)); }); return true;
        case QEvent::Drop: guard.run([&] { (m_window->*m_drop)(static_cast<QDropEvent*>(event)); }); return true;
        default: return false;
        }
    }

private:
    StrataView* m_window;
    Enter m_enter;
    Leave m_leave;
    Drop m_drop;
};

// A slot of the window: runs under the guard, which logs a failure and
// shows "Error: <what>" on the status bar. The body takes the signal's
// arguments only when it asks for them.
template <class F> auto guarded(StrataView* window, const char* where, F f) {
    return qorvex::Guard(lcStrataView, where)
        .report([window = QPointer<StrataView>(window)](const QString& what) {
            if (window && window->ui)
                window->ui->statusbar->showMessage(QStringLiteral("Error: %1").arg(what), STATUS_TIMEOUT_MS);
        })
        .slot(std::move(f));
}

void loadModuleOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        probeVtk(VTK_AVAILABLE, QStringLiteral("this build has no VTK support"));
        qorvex::plot::setDefaultBackground(QColor(0x15, 0x15, 0x15, 0x3c));
    });
}

}  // namespace

bool probeVtk(bool available, const QString& failure) {
    if (!available) {
        qCWarning(lcStrataView, "VTK modules not available: %s", qUtf8Printable(failure));
        qCWarning(lcStrataView, "VTK-related functionality will be disabled.");
    }
    return available;
}

void showBrowseIcon(QAbstractButton* button, const QIcon& icon) {
    if (icon.isNull()) {
        button->setText(QStringLiteral("..."));
        return;
    }
    button->setIcon(icon);
}

StrataView::StrataView(QWidget* parentWindow_, qorvex::sdk::AppContext* app_context_, QString theme_)
    : QMainWindow(nullptr), app_context(app_context_), parentWindow(parentWindow_), theme(std::move(theme_)) {
    loadModuleOnce();
    setupUI();
}

StrataView::~StrataView() = default;

StrataView* StrataView::create(QWidget* parentWindow_, qorvex::sdk::AppContext* app_context_,
                               const QVariantMap& options) {
    QString themeId = QStringLiteral("dark");
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (it.key() == QLatin1String("theme")) {
            if (it.value().typeId() != QMetaType::QString)
                throw std::invalid_argument("StrataView(): 'theme' must be a text");
            themeId = it.value().toString();
        } else if (it.key() == QLatin1String("parentWindow") || it.key() == QLatin1String("app_context")) {
            throw std::invalid_argument(
                QStringLiteral("StrataView() got multiple values for argument '%1'").arg(it.key()).toStdString());
        } else {
            throw std::invalid_argument(
                QStringLiteral("StrataView() got an unexpected keyword argument '%1'").arg(it.key()).toStdString());
        }
    }
    return new StrataView(parentWindow_, app_context_, themeId);
}

void StrataView::setupUI() {
    _frame_browse_timer = new QTimer(this);
    _frame_browse_timer->setSingleShot(true);
    _frame_browse_timer->setInterval(16);
    connect(_frame_browse_timer, &QTimer::timeout, this, guarded(this, "_onFrameBrowseTick", [this] { _onFrameBrowseTick(); }));

    ui = std::make_unique<Ui_StrataView>();
    ui->setupUi(this);
    strataview::applyWindowTheme(this, theme);

    ui->centralwidget->setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(true);
    ui->centralwidget->setAcceptDrops(true);
    ui->centralwidget->installEventFilter(this);

    connectFirstBatch();

    ui->statusbar->setStyleSheet(QStringLiteral("background-color: #16825d;color: #ffffff;font-size: 9pt;"));
    setWindowIcon(getIcon(QStringLiteral("windowIcon")));
    for (QPushButton* browse : {ui->pushButton_openOCT, ui->pushButton_openOCTA, ui->pushButton_openSeg})
        showBrowseIcon(browse, getIcon(QStringLiteral("folder-open")));
    ui->tabWidget_dataSource->removeTab(0);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->label_25, ui->label_26, ui->label_27, ui->comboBox_flatten,
                                                      ui->comboBox_flip, ui->comboBox_permute})
        w->hide();

    buildStatusReadouts();
    loadSettingsFile();
    // Three hidden boxes are no reason to refuse the window.
    qorvex::Guard(lcStrataView, "_update_datasource_dropdown")
        .warning()
        .message(QStringLiteral("Could not list the host workspace: %1"))
        .run([this] { _update_datasource_dropdown(); });
    connectSecondBatch();

    tab_initializers = std::vector<std::pair<QString, std::function<void(int)>>>{
        {QStringLiteral("StrataPanel"), [this](int idx) { add_strata_panel_tab(idx); }}};
    QTimer::singleShot(0, this, panelCreationGuard().slot([this] { initialize_tabs(); }));
}

void StrataView::connectFirstBatch() {
    auto& u = *ui;
    connect(u.pushButton_update_resolution, &QPushButton::clicked, this, guarded(this, "updateResolutionDlg", [this] { updateResolutionDlg(); }));
    u.comboBox_flatten->installEventFilter(
        new IgnoreEvents(this, {QEvent::Wheel, QEvent::KeyPress, QEvent::KeyRelease}));
    for (QComboBox* box : {u.comboBox_flatten, u.comboBox_permute, u.comboBox_flip})
        connect(box, &QComboBox::currentTextChanged, this, guarded(this, "onTransform_changed", [this] { onTransform_changed(); }));
    connect(u.spinBox_roi_bot, &QSpinBox::valueChanged, this, guarded(this, "onROIChanged", [this] { onROIChanged(); }));
    connect(u.spinBox_roi_top, &QSpinBox::valueChanged, this, guarded(this, "onROIChanged", [this] { onROIChanged(); }));
    connect(u.pushButton_auto_roi, &QPushButton::clicked, this, guarded(this, "onAutoROI", [this] { onAutoROI(); }));
    connect(u.pushButton_transfer_oct, &QPushButton::clicked, this, guarded(this, "on_transferData", [this] { on_transferData("OCT"); }));
    connect(u.pushButton_transfer_octa, &QPushButton::clicked, this, guarded(this, "on_transferData", [this] { on_transferData("OCTA"); }));
    connect(u.pushButton_transfer_seg, &QPushButton::clicked, this, guarded(this, "on_transferData", [this] { on_transferData("Seg"); }));
    connect(u.lineEdit_transfer_oct_name, &QLineEdit::textChanged, this, guarded(this, "on_octNameChanged", [this] { on_octNameChanged(); }));
    connect(u.lineEdit_transfer_octa_name, &QLineEdit::textChanged, this, guarded(this, "on_octaNameChanged", [this] { on_octaNameChanged(); }));
    connect(u.lineEdit_transfer_seg_name, &QLineEdit::textChanged, this, guarded(this, "on_segNameChanged", [this] { on_segNameChanged(); }));
    connect(u.pushButton_load_settings, &QPushButton::clicked, this, guarded(this, "_on_Load_Settings", [this] { _on_Load_Settings(); }));
}

void StrataView::connectSecondBatch() {
    auto& u = *ui;
    connect(u.spinBox_frameIdx, &QSpinBox::valueChanged, this, guarded(this, "onFrameIdx_changed", [this] { onFrameIdx_changed(); }));
    connect(u.pushButton_refreshDatalist, &QPushButton::clicked, this,
            guarded(this, "_update_datasource_dropdown", [this] { _update_datasource_dropdown(); }));
    connect(u.comboBox_OCT, &QComboBox::currentIndexChanged, this, guarded(this, "_on_OCTData_changed", [this] { _on_OCTData_changed(); }));
    connect(u.comboBox_OCTA, &QComboBox::currentIndexChanged, this, guarded(this, "_on_OCTAData_changed", [this] { _on_OCTAData_changed(); }));
    connect(u.comboBox_Seg, &QComboBox::currentIndexChanged, this, guarded(this, "_on_SegData_changed", [this] { _on_SegData_changed(); }));
    connect(u.lineEdit_OCTFilename, &QLineEdit::textChanged, this, guarded(this, "_on_OCTFile_changed", [this] { _on_OCTFile_changed(); }));
    u.lineEdit_OCTFilename->installEventFilter(new ReplaceDropHandling(
        this, &StrataView::on_OCTFile_dragEnterEvent, &StrataView::on_OCTFile_dragLeaveEvent, &StrataView::on_OCTFile_dropEvent));
    u.lineEdit_OCTAFilename->installEventFilter(new ReplaceDropHandling(this, &StrataView::on_OCTAFile_dragEnterEvent,
                                                                        &StrataView::on_OCTAFile_dragLeaveEvent,
                                                                        &StrataView::on_OCTAFile_dropEvent));
    u.lineEdit_SegFilename->installEventFilter(new ReplaceDropHandling(
        this, &StrataView::on_SegFile_dragEnterEvent, &StrataView::on_SegFile_dragLeaveEvent, &StrataView::on_SegFile_dropEvent));
    connect(u.pushButton_openOCT, &QPushButton::clicked, this, guarded(this, "on_openFileDialog", [this] { on_openFileDialog("OCT"); }));
    connect(u.pushButton_openOCTA, &QPushButton::clicked, this, guarded(this, "on_openFileDialog", [this] { on_openFileDialog("OCTA"); }));
    connect(u.pushButton_openSeg, &QPushButton::clicked, this, guarded(this, "on_openFileDialog", [this] { on_openFileDialog("Seg"); }));
    connect(u.pushButton_loadData, &QPushButton::clicked, this, guarded(this, "loadData", [this] { loadData(); }));
    u.pushButton_loadData->installEventFilter(new ReplaceDropHandling(this, &StrataView::on_loadData_dragEnterEvent,
                                                                      &StrataView::on_loadData_dragLeaveEvent,
                                                                      &StrataView::on_loadData_dropEvent));
    connect(u.comboBox_permute, &QComboBox::currentTextChanged, this,
            guarded(this, "onPermute_changed", [this](const QString& text) { onPermute_changed(text); }));
    connect(u.comboBox_flip, &QComboBox::currentTextChanged, this,
            guarded(this, "onFlip_changed", [this](const QString& text) { onFlip_changed(text); }));
    connect(u.checkBox_OCTA, &QCheckBox::stateChanged, this, guarded(this, "on_changedOCTAVisibility", [this] { on_changedOCTAVisibility(); }));
}

void StrataView::loadSettingsFile() {
    DataPairsSettings current{oct_file_extensions, octa_file_extensions, seg_file_extensions, oct_file_filters,
                              octa_file_filters,   seg_file_filters,     data_extension_pairs};
    const auto result = readDataPairs(settingsIniPath(), current, QVDIMAGE_EXTENSIONS);
    if (result.error) {
        qCritical("Failed to load settings.ini: %s", qUtf8Printable(*result.error));
        ui->statusbar->showMessage(QStringLiteral("Failed to load settings.ini"), STATUS_TIMEOUT_MS);
    }
    const auto& s = result.settings;
    oct_file_extensions = s.oct_file_extensions;
    octa_file_extensions = s.octa_file_extensions;
    seg_file_extensions = s.seg_file_extensions;
    oct_file_filters = s.oct_file_filters;
    octa_file_filters = s.octa_file_filters;
    seg_file_filters = s.seg_file_filters;
    data_extension_pairs = s.data_extension_pairs;
}

QIcon StrataView::getIcon(const QString& iconName) { return strataview::embeddedIcon(iconName); }
