// The data sources of Load Data: the path fields with their open-file
// dialogs, partner completion and drop targets, the file types of
// settings.ini and the loader settings.

#include "window/VolumeLoading.h"

#include "DialogCustomLoader/intake_options.h"
#include "StatusTimeouts.h"
#include "StrataViewLog.h"
#include "window/FileKinds.h"
#include "window/FolderMemory.h"
#include "window/GuardedSlot.h"
#include "window/ScanStore.h"

#include "loading/data_sources.h"
#include "loading/drop_routing.h"
#include "loading/load_jobs.h"
#include "loading/loader_settings.h"
#include "loading/partner_files.h"
#include "qorvex/core/guard.h"
#include "qorvex/widgets/prompter.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>

using namespace strataview::loading;

namespace {

// Fills the three source path fields from typing, file dialogs and drops, and holds the file types
// and loader settings used for loading. A change of the OCT text made with signals on runs
// _on_OCTFile_changed, which looks up the partner files and overwrites the OCTA and segmentation
// fields. Code that only displays a path uses setTextBlocked, so no completion runs. For the two
// volumes, the path is recorded with the serial of the loaded array, so a volume replaced by other
// means no longer reports it.
const QString kFieldHighlight = QStringLiteral("background-color: rgba(150,200,150,200);");
const QString kFileNotFound = QStringLiteral("File not found");

// Hands a widget's drag-enter, drag-leave and drop events to the given
// handlers in place of the widget's own; drag-move keeps the widget's handling.
class ReplaceDropHandling final : public QObject {
public:
    ReplaceDropHandling(QObject* parent, std::function<void(QDragEnterEvent*)> enter,
                        std::function<void(QDragLeaveEvent*)> leave, std::function<void(QDropEvent*)> drop)
        : QObject(parent), m_enter(std::move(enter)), m_leave(std::move(leave)), m_drop(std::move(drop)) {}

    // Returning true ends the delivery of the event, so a QLineEdit does not also insert the
    // dropped text by its own handling.
    bool eventFilter(QObject*, QEvent* event) override {
        const qorvex::Guard guard(lcStrataView, "drag and drop handling");
        switch (event->type()) {
        case QEvent::DragEnter: guard.run([&] { m_enter(static_cast<QDragEnterEvent*>(event)); }); return true;
        case QEvent::DragLeave: guard.run([&] { m_leave(static_cast<QDragLeaveEvent*>(event)); }); return true;
        case QEvent::Drop: guard.run([&] { m_drop(static_cast<QDropEvent*>(event)); }); return true;
        default: return false;
        }
    }

private:
    std::function<void(QDragEnterEvent*)> m_enter;
    std::function<void(QDragLeaveEvent*)> m_leave;
    std::function<void(QDropEvent*)> m_drop;
};

// QLineEdit emits textChanged for setText as well as for typing. Blocking it lets
// _on_OCTFile_changed write its own field without calling itself, and lets restored or installed
// paths appear without a partner search.
void setTextBlocked(QLineEdit* field, const QString& text) {
    const QSignalBlocker blocker(field);
    field->setText(text);
}

}  // namespace

VolumeLoading::VolumeLoading(const Widgets& widgets, Parts parts, QStatusBar* status, QWidget* window)
    : QObject(window), m_w(widgets), m_parts(std::move(parts)), m_status(status), m_window(window) {
    connect(m_w.loadSettings, &QPushButton::clicked, this,
            guardedSlot(status, "_on_Load_Settings", [this] { _on_Load_Settings(); }));
    loadSettingsFile();
    connect(m_w.octPath, &QLineEdit::textChanged, this,
            guardedSlot(status, "_on_OCTFile_changed", [this] { _on_OCTFile_changed(); }));
    connect(m_w.openOct, &QPushButton::clicked, this, guardedSlot(status, "on_openFileDialog", [this] { on_openFileDialog("OCT"); }));
    connect(m_w.openOcta, &QPushButton::clicked, this, guardedSlot(status, "on_openFileDialog", [this] { on_openFileDialog("OCTA"); }));
    connect(m_w.openSeg, &QPushButton::clicked, this, guardedSlot(status, "on_openFileDialog", [this] { on_openFileDialog("Seg"); }));
    connect(m_w.loadData, &QPushButton::clicked, this, guardedSlot(status, "loadData", [this] { loadData(); }));
    connectDropTargets();
}

VolumeLoading::~VolumeLoading() = default;

// The current types go in as the fallback, and the returned settings are taken over even when an
// error came with them. A bad settings.ini costs a log entry and a status message, and
// construction goes on.
void VolumeLoading::loadSettingsFile() {
    const auto result = readDataPairs(settingsIniPath(), m_fileTypes, QVDIMAGE_EXTENSIONS);
    if (result.error) {
        qCritical("Failed to load settings.ini: %s", qUtf8Printable(*result.error));
        m_status->showMessage(QStringLiteral("Failed to load settings.ini"), STATUS_TIMEOUT_MS);
    }
    m_fileTypes = result.settings;
}

void VolumeLoading::connectDropTargets() {
    const auto replace = [this](QWidget* target, auto enter, auto leave, auto drop) {
        // The filter is a child of this object, not of the target, because its handlers call back
        // into this object. Qt drops a destroyed filter from the widget's list.
        target->installEventFilter(new ReplaceDropHandling(
            this, [this, enter](QDragEnterEvent* e) { (this->*enter)(e); },
            [this, leave](QDragLeaveEvent* e) { (this->*leave)(e); }, [this, drop](QDropEvent* e) { (this->*drop)(e); }));
    };
    replace(m_w.octPath, &VolumeLoading::on_OCTFile_dragEnterEvent, &VolumeLoading::on_OCTFile_dragLeaveEvent,
            &VolumeLoading::on_OCTFile_dropEvent);
    replace(m_w.octaPath, &VolumeLoading::on_OCTAFile_dragEnterEvent, &VolumeLoading::on_OCTAFile_dragLeaveEvent,
            &VolumeLoading::on_OCTAFile_dropEvent);
    replace(m_w.segPath, &VolumeLoading::on_SegFile_dragEnterEvent, &VolumeLoading::on_SegFile_dragLeaveEvent,
            &VolumeLoading::on_SegFile_dropEvent);
    replace(m_w.loadData, &VolumeLoading::on_loadData_dragEnterEvent, &VolumeLoading::on_loadData_dragLeaveEvent,
            &VolumeLoading::on_loadData_dropEvent);
}

// A path field takes a dropped path as its text, highlighted while a drag is over it.
namespace {

// Content with neither URLs nor text is left unaccepted and unhighlighted. Accepting the proposed
// action is what makes Qt go on to deliver the drop to the field.
void fieldDragEnter(QLineEdit* field, QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
    field->setStyleSheet(kFieldHighlight);
    event->acceptProposedAction();
}

// Qt sends no drag-leave after a drop, so the highlight is removed here too. An empty extracted
// path leaves the text alone. On the OCT field, setText also starts the partner completion, as
// typing does.
void fieldDrop(QLineEdit* field, QDropEvent* event) {
    const QString path = extractDroppedPath(event->mimeData());
    field->setStyleSheet(QString());
    if (!path.isEmpty()) field->setText(path);
}

}  // namespace

void VolumeLoading::on_OCTFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(m_w.octPath, event); }
void VolumeLoading::on_OCTFile_dragLeaveEvent(QDragLeaveEvent*) { m_w.octPath->setStyleSheet(QString()); }
void VolumeLoading::on_OCTFile_dropEvent(QDropEvent* event) { fieldDrop(m_w.octPath, event); }
void VolumeLoading::on_OCTAFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(m_w.octaPath, event); }
void VolumeLoading::on_OCTAFile_dragLeaveEvent(QDragLeaveEvent*) { m_w.octaPath->setStyleSheet(QString()); }
void VolumeLoading::on_OCTAFile_dropEvent(QDropEvent* event) { fieldDrop(m_w.octaPath, event); }
void VolumeLoading::on_SegFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(m_w.segPath, event); }
void VolumeLoading::on_SegFile_dragLeaveEvent(QDragLeaveEvent*) { m_w.segPath->setStyleSheet(QString()); }
void VolumeLoading::on_SegFile_dropEvent(QDropEvent* event) { fieldDrop(m_w.segPath, event); }

void VolumeLoading::on_loadData_dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
    m_w.loadData->setText(QStringLiteral("Drop Here to Load Data"));
    event->acceptProposedAction();
}

void VolumeLoading::on_loadData_dragLeaveEvent(QDragLeaveEvent*) { m_w.loadData->setText(QStringLiteral("Load Data")); }

// The button gets its text back; the drops route what was dropped.
void VolumeLoading::on_loadData_dropEvent(QDropEvent* event) {
    m_w.loadData->setText(QStringLiteral("Load Data"));
    // The event lives only until this handler returns, so a receiver has to read it during the
    // emission, not through a queued connection.
    emit loadDataDropped(event);
}

// The match on the type name is case-sensitive, and an unknown name opens nothing. A cancelled
// dialog gives an empty path and leaves the field as it was. A newly chosen OCT file can replace
// the other two fields through the completion; OCTA or Seg changes just its own.
void VolumeLoading::on_openFileDialog(const QString& fileType) {
    struct Row {
        const char* type;
        const char* caption;
        const QString* filter;
        QLineEdit* field;
    };
    const Row rows[] = {{"OCT", "Open OCT File", &m_fileTypes.oct_file_filters, m_w.octPath},
                        {"OCTA", "Open OCTA File", &m_fileTypes.octa_file_filters, m_w.octaPath},
                        {"Seg", "Open Segmentation File", &m_fileTypes.seg_file_filters, m_w.segPath}};
    for (const Row& row : rows) {
        if (fileType != QLatin1String(row.type)) continue;
        const qorvex::FileChoice choice = qorvex::prompter().getOpenFileName(
            m_window, QString::fromLatin1(row.caption), m_parts.folders._dialog_dir(), *row.filter);
        if (!choice.path.isEmpty()) row.field->setText(choice.path);
        return;
    }
}

// Runs at each change of the text, so also for half-typed paths: until the text names an existing
// file, it reports that and leaves the partner fields alone. Once it does, both partners are
// overwritten with what completePartnerFiles returns, even if the user had typed something there.
void VolumeLoading::_on_OCTFile_changed() {
    const QString path = withoutQuotes(m_w.octPath->text());
    setTextBlocked(m_w.octPath, path);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        m_status->showMessage(kFileNotFound, STATUS_TIMEOUT_MS);
        return;
    }
    // The field names a file now: what was said of a partial path no longer holds.
    if (m_status->currentMessage() == kFileNotFound) m_status->clearMessage();
    const PartnerFiles partners =
        completePartnerFiles(path, m_fileTypes.data_extension_pairs, m_fileTypes.seg_file_extensions);
    m_w.octaPath->setText(partners.octa);
    m_w.segPath->setText(partners.seg);
}

void VolumeLoading::_on_Load_Settings() {
    // A dialog per opening, deleted after it: the record it hands over keeps
    // what it needs of the dialog's scan.
    const QPointer<VolumeLoading> self(this);
    const QPointer<IntakeOptions> dialog = new IntakeOptions(m_window, m_loaderSettings);
    // exec() runs its own event loop, in which the window may be closed and take this object or
    // the dialog with it. Both pointers are checked before a member is touched.
    const int result = dialog->exec();
    if (!self || !dialog) return;
    // Ownership is taken only after the check: an owner set up before exec() would delete a second
    // time a dialog already destroyed in the meantime.
    const std::unique_ptr<IntakeOptions> owned(dialog.data());
    if (result == QDialog::Accepted) m_loaderSettings = owned->get_loader_settings();
}

std::optional<LoaderEntry> VolumeLoading::_loader_settings_entry(const QString& kind) const {
    return loaderSettingsEntry(m_loaderSettings.get(), kind);
}

// ---- the path fields -----------------------------------------------------------

QLineEdit* VolumeLoading::pathField(LoadKind kind) const {
    return kind == LoadKind::Oct ? m_w.octPath : kind == LoadKind::Octa ? m_w.octaPath : m_w.segPath;
}

VolumeLoading::PathTexts VolumeLoading::pathTexts() const {
    return {m_w.octPath->text(), m_w.octaPath->text(), m_w.segPath->text()};
}

// With complete, nothing is recorded as loaded yet. Without it, the call must come after the
// install, because rememberSource reads the serial of whatever volume the store holds at that
// moment.
void VolumeLoading::showPath(LoadKind kind, const QString& path, bool complete) {
    if (complete) {
        pathField(kind)->setText(path);
        return;
    }
    setTextBlocked(pathField(kind), path);
    rememberSource(kind, path);  // shown quietly: what was just installed
}

void VolumeLoading::rememberSource(LoadKind kind, const QString& path) {
    if (kind != LoadKind::Oct && kind != LoadKind::Octa) return;
    const qorvex::ArrayPtr& volume = kind == LoadKind::Oct ? m_parts.store.scan().oct_data_raw
                                                           : m_parts.store.scan().octa_data_raw;
    Source& source = kind == LoadKind::Oct ? m_octSource : m_octaSource;
    source.serial = volume ? volume->serial() : 0;
    source.path = volume ? path : QString();
}

// Serials are compared on reading, so replacing a volume needs no clearing of its record. If the
// OCT record holds serial 41 and a workspace variable with serial 42 was installed since, the two
// differ and the OCT entry is empty.
QStringList VolumeLoading::loadedVolumePaths() const {
    const auto pathOf = [](const Source& source, const qorvex::ArrayPtr& volume) {
        return volume && volume->serial() == source.serial ? source.path : QString();
    };
    return {pathOf(m_octSource, m_parts.store.scan().oct_data_raw),
            pathOf(m_octaSource, m_parts.store.scan().octa_data_raw)};
}

// Blocked so that putting the OCT path back starts no partner search. The source records stay as
// they are, since no volume changed.
void VolumeLoading::restorePathTexts(const LoadContext& ctx) {
    setTextBlocked(m_w.octPath, ctx.prev_oct_path);
    setTextBlocked(m_w.octaPath, ctx.prev_octa_path);
    setTextBlocked(m_w.segPath, ctx.prev_seg_path);
}

// Signals stay on here. Clearing the OCT field runs its slot, which returns at the empty text, so
// the partner fields are not refilled.
void VolumeLoading::clearPaths() {
    m_w.octPath->clear();
    m_w.octaPath->clear();
    m_w.segPath->clear();
}
