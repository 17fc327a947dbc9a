// Exchange with the host workspace: listing its variables in the data-source
// boxes and installing the chosen one, sanitising the transfer names and
// handing loaded data back.

#include "window/WorkspaceExchange.h"

#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "window/FrameBrowser.h"
#include "window/GuardedSlot.h"
#include "window/ScanStore.h"
#include "window/ViewTransforms.h"

#include "loading/data_sources.h"
#include "loading/load_jobs.h"
#include "qorvex/core/errors.h"
#include "qorvex/sdk/app_context.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStatusBar>

using qorvex::ArrayPtr;
using namespace strataview::loading;

namespace {

// Values of the workspace that may serve as volume or as segmentation.
enum class Listing { Volume, Segmentation, None };

// Moves data between the panel and the host workspace in both directions. The workspace is read
// afresh through workspaceSource for a listing, a choice or a transfer. Listing sorts its values:
// a three-dimensional array goes into both volume boxes; a valid curve set, or a dictionary
// holding one under "curve", goes into the segmentation box. Choosing an item installs a new scan
// state in the store and then updates the view, with item 0 of a box standing for no variable. A
// transfer adds loaded data to the workspace under a cleaned name and lists the variables again.
Listing classify(const qorvex::Value& value) {
    if (value.isArray() && value.asArray() && value.asArray()->ndim() == 3) return Listing::Volume;
    if (qorvex::validate_curve(value)) return Listing::Segmentation;
    if (value.isDict()) {
        const qorvex::Value* inner = value.asDict().find(QStringLiteral("curve"));
        if (inner && inner->isDict() && qorvex::validate_curve(*inner)) return Listing::Segmentation;
    }
    return Listing::None;
}

}  // namespace

WorkspaceExchange::WorkspaceExchange(const Widgets& widgets, ScanStore& store, ViewTransforms& transforms,
                                     FrameBrowser& frames, qorvex::sdk::AppContext* context, QWidget* hostWindow,
                                     QStatusBar* status, QObject* parent)
    : QObject(parent), m_w(widgets), m_store(store), m_transforms(transforms), m_frames(frames), m_context(context),
      m_hostWindow(hostWindow), m_status(status) {
    connect(m_w.transferOct, &QPushButton::clicked, this, guardedSlot(status, "on_transferData", [this] { on_transferData("OCT"); }));
    connect(m_w.transferOcta, &QPushButton::clicked, this, guardedSlot(status, "on_transferData", [this] { on_transferData("OCTA"); }));
    connect(m_w.transferSeg, &QPushButton::clicked, this, guardedSlot(status, "on_transferData", [this] { on_transferData("Seg"); }));
    connect(m_w.octName, &QLineEdit::textChanged, this, guardedSlot(status, "on_octNameChanged", [this] { on_octNameChanged(); }));
    connect(m_w.octaName, &QLineEdit::textChanged, this, guardedSlot(status, "on_octaNameChanged", [this] { on_octaNameChanged(); }));
    connect(m_w.segName, &QLineEdit::textChanged, this, guardedSlot(status, "on_segNameChanged", [this] { on_segNameChanged(); }));
    // Three hidden boxes are no reason to refuse the window.
    qorvex::Guard(lcStrataView, "_update_datasource_dropdown")
        .warning()
        .message(QStringLiteral("Could not list the host workspace: %1"))
        .run([this] { _update_datasource_dropdown(); });
    connect(m_w.refresh, &QPushButton::clicked, this,
            guardedSlot(status, "_update_datasource_dropdown", [this] { _update_datasource_dropdown(); }));
    // currentIndexChanged also fires for changes made in code, so whatever only displays a choice
    // must block the box's signals, or it would install or unload data.
    connect(m_w.oct, &QComboBox::currentIndexChanged, this, guardedSlot(status, "_on_OCTData_changed", [this] { _on_OCTData_changed(); }));
    connect(m_w.octa, &QComboBox::currentIndexChanged, this, guardedSlot(status, "_on_OCTAData_changed", [this] { _on_OCTAData_changed(); }));
    connect(m_w.seg, &QComboBox::currentIndexChanged, this, guardedSlot(status, "_on_SegData_changed", [this] { _on_SegData_changed(); }));
}

// With an app context, only its workspace manager is asked; the host window is the source when
// there is no context. If neither offers a workspace, component is null and data stays as
// constructed.
WorkspaceExchange::WorkspaceSource WorkspaceExchange::workspaceSource() const {
    WorkspaceSource source;
    if (m_context) {
        source.component = qobject_cast<qorvex::sdk::WorkspaceManager*>(
            m_context->get_component(QStringLiteral("workspace_manager")));
        if (source.component) source.data = source.component->get_workspace_data();
    } else if (auto* host = dynamic_cast<qorvex::sdk::WorkspaceHost*>(m_hostWindow.data())) {
        source.data = host->get_workspace_data();
    }
    return source;
}

void WorkspaceExchange::_update_datasource_dropdown() {
    const std::initializer_list<QComboBox*> boxes{m_w.oct, m_w.octa, m_w.seg};
    // Emptying a box and adding its first item change the current index, and unblocked that would
    // run the install slots and could unload the loaded data. The guard below lifts the block on
    // the early return and on an exception too.
    for (QComboBox* box : boxes) box->blockSignals(true);
    const auto unblock = qScopeGuard([&boxes] {
        for (QComboBox* box : boxes) box->blockSignals(false);
    });
    m_w.oct->clear();
    m_w.oct->addItem(QStringLiteral("Select OCT Data"));
    m_w.octa->clear();
    m_w.octa->addItem(QStringLiteral("Select OCTA Data"));
    m_w.seg->clear();
    m_w.seg->addItem(QStringLiteral("Select Segmentation Data"));
    const auto workspace = workspaceSource().data;
    // Without a host window the boxes keep only their item 0.
    if (!m_hostWindow) return;
    for (int i = 0; i < workspace.size(); ++i) {
        switch (classify(workspace.valueAt(i))) {
        case Listing::Volume:
            m_w.oct->addItem(workspace.keyAt(i));
            m_w.octa->addItem(workspace.keyAt(i));
            break;
        case Listing::Segmentation: m_w.seg->addItem(workspace.keyAt(i)); break;
        case Listing::None: break;
        }
    }
}

// Rewriting the field fires textChanged and enters this method again. Typing "my scan" calls it at
// depth 0, which writes "my_scan"; the nested call at depth 1 finds nothing to change and returns.
// A call at depth 2 would be stopped at once.
void WorkspaceExchange::sanitiseName(QLineEdit* field) {
    // The check returns names it made unchanged, so the write below re-enters
    // at most once; the guard keeps a faulty one from recursing.
    if (m_sanitisingDepth > 1) return;
    ++m_sanitisingDepth;
    const auto leave = qScopeGuard([this] { --m_sanitisingDepth; });

    // What was typed stays: a character a name cannot hold becomes "_", and
    // the cursor stays after what it followed. An empty field stays empty
    // (its default name is used when it is handed over).
    const QString text = field->text();
    const QString name = qorvex::DataProcessing::variable_name_characters(text);
    if (name == text) return;
    // setText moves the cursor to the end, so its place is worked out first, by cleaning just the
    // text left of it. With the cursor after the space in "my scan", "my " becomes "my_" and the
    // cursor goes to 3.
    const int cursor = static_cast<int>(
        qorvex::DataProcessing::variable_name_characters(text.left(field->cursorPosition())).size());
    field->setText(name);
    field->setCursorPosition(cursor);
}

// Writes the validated name back, so the field shows the name the data is handed over under,
// including the default used for an empty field.
QString WorkspaceExchange::transferName(QLineEdit* field, const QString& defaultName) {
    const QString name = qorvex::DataProcessing::validate_variable_name(field->text(), defaultName);
    field->setText(name);
    return name;
}

void WorkspaceExchange::on_octNameChanged() { sanitiseName(m_w.octName); }
void WorkspaceExchange::on_octaNameChanged() { sanitiseName(m_w.octaName); }
void WorkspaceExchange::on_segNameChanged() { sanitiseName(m_w.segName); }

// Reads the workspace, adds one entry and hands the whole back to where it came from. The check
// for loaded data comes before transferName, so a refused transfer leaves the name field as it
// was.
void WorkspaceExchange::on_transferData(const QString& data_type) {
    auto source = workspaceSource();
    QString name;
    if (data_type == QLatin1String("OCT") || data_type == QLatin1String("OCTA")) {
        const bool oct = data_type == QLatin1String("OCT");
        const ArrayPtr& volume = oct ? m_store.scan().oct_data_raw : m_store.scan().octa_data_raw;
        if (!volume) {
            m_status->showMessage(oct ? QStringLiteral("No OCT data to transfer")
                                           : QStringLiteral("No OCTA data to transfer"),
                                       STATUS_TIMEOUT_MS);
            return;
        }
        name = oct ? transferName(m_w.octName, QStringLiteral("oct_data"))
                   : transferName(m_w.octaName, QStringLiteral("octa_data"));
        // A copy, so that later changes to the workspace's array do not reach the volume the panel
        // holds.
        source.data.insert(name, volume->copy());
    } else if (data_type == QLatin1String("Seg")) {
        if (!m_store.scan().gCurve_data) {
            m_status->showMessage(QStringLiteral("No segmentation data to transfer"), STATUS_TIMEOUT_MS);
            return;
        }
        name = transferName(m_w.segName, QStringLiteral("seg_data"));
        source.data.insert(name, m_store.scan().gCurve_data->toValue());  // a new map over the same (immutable) arrays
    }

    if (source.component) {
        source.component->update_workspace_data(source.data, QStringLiteral("StrataPanel"));
    } else if (auto* host = dynamic_cast<qorvex::sdk::WorkspaceHost*>(m_hostWindow.data())) {
        host->update_workspace_data(source.data, QStringLiteral("StrataPanel"));
    } else if (!name.isEmpty()) {
        qCWarning(lcStrataView, "No host workspace: %s not transferred", qUtf8Printable(name));
        m_status->showMessage(QStringLiteral("No host workspace: %1 not transferred").arg(name), STATUS_TIMEOUT_MS);
    }
    // Runs the listing through the button's slot, which also puts the boxes back to item 0. The
    // loaded data stays, because the listing blocks their signals.
    m_w.refresh->click();
}

// Item 0 and a variable share one path: the optional is filled in both cases, and a null pointer
// inside it asks for unloading. A variable is looked up again by its name; if that yields no
// volume, the reason is shown and the scan stays.
void WorkspaceExchange::installWorkspaceVolume(QComboBox* box, bool octa) {
    std::optional<ArrayPtr> volume = ArrayPtr{};  // item 0 unloads the volume (with its raw form and range)
    if (box->currentIndex() != 0) {
        QString why;
        const ArrayPtr v = workspaceVolume(workspaceSource().data, box->currentText(), &why);
        if (!v) {
            m_status->showMessage(QStringLiteral("Not loaded: %1").arg(why), STATUS_TIMEOUT_MS);
            return;
        }
        volume = v;
    }
    VolumeInstall install;
    (octa ? install.octa : install.oct) = volume;
    // Only a HostError becomes a message here; other exceptions go on to the guarded slot. The
    // return skips the view calls, which are meant for a scan that was installed.
    try {
        m_store.install(m_store.scan().withVolumes(install));
    } catch (const qorvex::HostError& e) {
        m_status->showMessage(QStringLiteral("Not loaded: %1").arg(e.message()), STATUS_TIMEOUT_MS);
        return;
    }
    m_transforms.showScanView();
    m_transforms.showLimitsOfOctaAlone();
    m_transforms.finishViewChange();
}

void WorkspaceExchange::_on_OCTData_changed() { installWorkspaceVolume(m_w.oct, false); }

void WorkspaceExchange::_on_OCTAData_changed() { installWorkspaceVolume(m_w.octa, true); }

void WorkspaceExchange::_on_SegData_changed() {
    if (m_w.seg->currentIndex() == 0) {
        // With a volume loaded the store's set of the current view stays
        // active; without one a zero set of 1 x 1 x 1 becomes active.
        if (m_store.scan().hasVolume()) return;
        // Works on a copy of the scan with a newly created curve set, so setting volume_size
        // alters no set already in use.
        ScanState next = m_store.scan();
        next.gCurve_data = qorvex::create_zero_curve(1, 1, 1);
        next.gCurve_data->volume_size = qorvex::VolumeSize{1, 1, 1};
        m_store.install(std::move(next));
        m_transforms.finishViewChange();
        return;
    }
    QString why;
    const qorvex::CurveSetPtr set = workspaceCurveSet(workspaceSource().data, m_w.seg->currentText(), &why);
    if (!set) {
        m_status->showMessage(QStringLiteral("Not loaded: %1").arg(why), STATUS_TIMEOUT_MS);
        return;
    }
    try {
        m_store.install(m_store.scan().withCurveSet(set));
    } catch (const qorvex::HostError& e) {
        m_status->showMessage(QStringLiteral("Not loaded: %1").arg(e.message()), STATUS_TIMEOUT_MS);
        return;
    }
    m_transforms.showScanView();
    // With no volume to give the frame count, it comes from the first entry of the set's own
    // volume size: a size of {128, 1, 1} shows 128 frames.
    if (!m_store.scan().hasVolume() && set->volume_size) {
        m_frames.showFrameCount(static_cast<int>((*set->volume_size)[0]));
    }
    m_transforms.finishViewChange();
}

QComboBox* WorkspaceExchange::box(LoadKind kind) const {
    return kind == LoadKind::Oct ? m_w.oct : kind == LoadKind::Octa ? m_w.octa : m_w.seg;
}

QLineEdit* WorkspaceExchange::nameField(LoadKind kind) const {
    return kind == LoadKind::Oct ? m_w.octName : kind == LoadKind::Octa ? m_w.octaName : m_w.segName;
}

// Display only: the box is blocked, so showing the variable does not install it again. The name
// field is not blocked, so its text still passes through sanitiseName.
void WorkspaceExchange::showVariable(LoadKind kind, const QString& name) {
    setTransferName(kind, name);
    const QSignalBlocker blocker(box(kind));
    box(kind)->setCurrentText(name);
}

// Item 0 picked by the user unloads the volume; set here with signals blocked, it leaves the data
// in place.
void WorkspaceExchange::showNoVariable(LoadKind kind) {
    const QSignalBlocker blocker(box(kind));
    box(kind)->setCurrentIndex(0);
}

void WorkspaceExchange::setTransferName(LoadKind kind, const QString& name) { nameField(kind)->setText(name); }

// Blocked for the same reason: the boxes go to item 0 while the scan stays. With names, the name
// fields are emptied too, and an empty one gets its default name at the next transfer.
void WorkspaceExchange::clearSources(bool names) {
    const QSignalBlocker b1(m_w.oct), b2(m_w.octa), b3(m_w.seg);
    m_w.oct->setCurrentIndex(0);
    m_w.octa->setCurrentIndex(0);
    m_w.seg->setCurrentIndex(0);
    if (!names) return;
    m_w.octName->clear();
    m_w.octaName->clear();
    m_w.segName->clear();
}
