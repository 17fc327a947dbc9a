// Exchange with the host workspace: listing its variables in the data-source
// boxes, sanitising the transfer names and handing loaded data back.

#include "StrataView.h"
#include "StrataViewLog.h"
#include "ui_StrataViewForm.h"

#include "qorvex/sdk/app_context.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <QStatusBar>

namespace {

// Values of the workspace that may serve as volume or as segmentation.
enum class Listing { Volume, Segmentation, None };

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

StrataView::WorkspaceSource StrataView::workspaceSource() const {
    WorkspaceSource source;
    if (app_context) {
        source.component = qobject_cast<qorvex::sdk::WorkspaceManager*>(
            app_context->get_component(QStringLiteral("workspace_manager")));
        if (source.component) source.data = source.component->get_workspace_data();
    } else if (auto* host = dynamic_cast<qorvex::sdk::WorkspaceHost*>(parentWindow.data())) {
        source.data = host->get_workspace_data();
    }
    return source;
}

void StrataView::_update_datasource_dropdown() {
    auto& u = *ui;
    const std::initializer_list<QComboBox*> boxes{u.comboBox_OCT, u.comboBox_OCTA, u.comboBox_Seg};
    for (QComboBox* box : boxes) box->blockSignals(true);
    const auto unblock = qScopeGuard([&boxes] {
        for (QComboBox* box : boxes) box->blockSignals(false);
    });
    u.comboBox_OCT->clear();
    u.comboBox_OCT->addItem(QStringLiteral("Select OCT Data"));
    u.comboBox_OCTA->clear();
    u.comboBox_OCTA->addItem(QStringLiteral("Select OCTA Data"));
    u.comboBox_Seg->clear();
    u.comboBox_Seg->addItem(QStringLiteral("Select Segmentation Data"));
    const auto workspace = workspaceSource().data;
    if (!parentWindow) return;
    for (int i = 0; i < workspace.size(); ++i) {
        switch (classify(workspace.valueAt(i))) {
        case Listing::Volume:
            u.comboBox_OCT->addItem(workspace.keyAt(i));
            u.comboBox_OCTA->addItem(workspace.keyAt(i));
            break;
        case Listing::Segmentation: u.comboBox_Seg->addItem(workspace.keyAt(i)); break;
        case Listing::None: break;
        }
    }
}

void StrataView::sanitiseName(QLineEdit* field, const QString& defaultName) {
    // The validator returns names it made unchanged, so the write below
    // re-enters at most once; the guard keeps a faulty one from recursing.
    if (m_sanitisingDepth > 1) return;
    ++m_sanitisingDepth;
    const auto leave = qScopeGuard([this] { --m_sanitisingDepth; });

    // Only the characters a name cannot hold go (anything but letters,
    // digits and "_", and digits in front); the cursor stays where it was
    // among the characters kept.
    const QString text = field->text();
    const int cursor = field->cursorPosition();
    QString kept;
    int keptCursor = cursor;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((c.isLetter() || c == u'_' || c.isDigit()) && !(kept.isEmpty() && c.isDigit()))
            kept += c;
        else if (i < cursor)
            --keptCursor;
    }
    // The default only when nothing usable is left (or a reserved word).
    const QString name = qorvex::DataProcessing::validate_variable_name(kept, defaultName);
    if (name == text) return;  // a good name: text and cursor stay as typed
    field->setText(name);
    field->setCursorPosition(name == kept ? keptCursor : static_cast<int>(name.size()));
}

void StrataView::on_octNameChanged() { sanitiseName(ui->lineEdit_transfer_oct_name, QStringLiteral("oct_data")); }
void StrataView::on_octaNameChanged() { sanitiseName(ui->lineEdit_transfer_octa_name, QStringLiteral("octa_data")); }
void StrataView::on_segNameChanged() { sanitiseName(ui->lineEdit_transfer_seg_name, QStringLiteral("seg_data")); }

void StrataView::on_transferData(const QString& data_type) {
    auto source = workspaceSource();
    QString name;
    if (data_type == QLatin1String("OCT") || data_type == QLatin1String("OCTA")) {
        const bool oct = data_type == QLatin1String("OCT");
        const ArrayPtr& volume = oct ? m_scan.oct_data_raw : m_scan.octa_data_raw;
        if (!volume) {
            ui->statusbar->showMessage(oct ? QStringLiteral("No OCT data to transfer")
                                           : QStringLiteral("No OCTA data to transfer"),
                                       STATUS_TIMEOUT_MS);
            return;
        }
        name = (oct ? ui->lineEdit_transfer_oct_name : ui->lineEdit_transfer_octa_name)->text();
        source.data.insert(name, volume->copy());
    } else if (data_type == QLatin1String("Seg")) {
        if (!m_scan.gCurve_data) {
            ui->statusbar->showMessage(QStringLiteral("No segmentation data to transfer"), STATUS_TIMEOUT_MS);
            return;
        }
        name = ui->lineEdit_transfer_seg_name->text();
        source.data.insert(name, m_scan.gCurve_data->toValue());  // a new map over the same (immutable) arrays
    }

    if (source.component) {
        source.component->update_workspace_data(source.data, QStringLiteral("StrataPanel"));
    } else if (auto* host = dynamic_cast<qorvex::sdk::WorkspaceHost*>(parentWindow.data())) {
        host->update_workspace_data(source.data, QStringLiteral("StrataPanel"));
    } else if (!name.isEmpty()) {
        qCWarning(lcStrataView, "No host workspace: %s not transferred", qUtf8Printable(name));
        ui->statusbar->showMessage(QStringLiteral("No host workspace: %1 not transferred").arg(name), STATUS_TIMEOUT_MS);
    }
    ui->pushButton_refreshDatalist->click();
}
