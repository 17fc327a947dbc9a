#pragma once
// Exchange with the host workspace: its variables listed in the data-source
// boxes (a choice installs the variable), the transfer names kept usable as
// variable names, and loaded data handed back under them.

#include "qorvex/core/value.h"

#include <QObject>
#include <QPointer>

class FrameBrowser;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStatusBar;
class ScanStore;
class ViewTransforms;
namespace qorvex::sdk {
class AppContext;
class WorkspaceManager;
}
namespace strataview::loading {
enum class LoadKind;
}

class WorkspaceExchange final : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QComboBox* oct;
        QComboBox* octa;
        QComboBox* seg;
        QPushButton* refresh;
        QLineEdit* octName;
        QLineEdit* octaName;
        QLineEdit* segName;
        QPushButton* transferOct;
        QPushButton* transferOcta;
        QPushButton* transferSeg;
    };
    // The workspace is the context's workspace manager (an empty one when the
    // context has none), else `hostWindow`'s, else an empty one.
    WorkspaceExchange(const Widgets& widgets, ScanStore& store, ViewTransforms& transforms, FrameBrowser& frames,
                      qorvex::sdk::AppContext* context, QWidget* hostWindow, QStatusBar* status, QObject* parent);

    void _update_datasource_dropdown();
    void _on_OCTData_changed();
    void _on_OCTAData_changed();
    void _on_SegData_changed();
    void on_octNameChanged();
    void on_octaNameChanged();
    void on_segNameChanged();
    // Hands the loaded "OCT" or "OCTA" volume (as loaded) or the active "Seg"
    // curve set to the workspace under its transfer name.
    void on_transferData(const QString& data_type);

    struct WorkspaceSource {
        qorvex::ValueDict data;
        qorvex::sdk::WorkspaceManager* component = nullptr;
    };
    WorkspaceSource workspaceSource() const;
    // A workspace variable of `kind` was installed: its box and transfer name show it.
    void showVariable(strataview::loading::LoadKind kind, const QString& name);
    // A file replaced the volume or set of `kind`: its box names no variable.
    void showNoVariable(strataview::loading::LoadKind kind);
    void setTransferName(strataview::loading::LoadKind kind, const QString& name);
    // The boxes back to their first item, and (with `names`) the transfer names emptied.
    void clearSources(bool names);

private:
    void installWorkspaceVolume(QComboBox* box, bool octa);
    void sanitiseName(QLineEdit* field);
    // The variable name `field` names (`defaultName` when it is empty),
    // shown in the field.
    QString transferName(QLineEdit* field, const QString& defaultName);
    QComboBox* box(strataview::loading::LoadKind kind) const;
    QLineEdit* nameField(strataview::loading::LoadKind kind) const;

    Widgets m_w;
    ScanStore& m_store;
    ViewTransforms& m_transforms;
    FrameBrowser& m_frames;
    QPointer<qorvex::sdk::AppContext> m_context;
    QPointer<QWidget> m_hostWindow;
    QStatusBar* m_status;
    int m_sanitisingDepth = 0;
};
