// The status bar's permanent read-outs.

#include "StrataView.h"
#include "ui_StrataViewForm.h"

#include <QLabel>
#include <QStatusBar>
#include <QStringList>

// Creates the four permanent status bar labels with separators between them, then fills the shape
// and dtype ones from the scan in m_scan. The pointer labels start out empty. The data update runs
// last in the build because it writes to labels that must exist by then, and it can be repeated
// whenever the scan or its view changes.
QLabel* StrataView::_make_status_label(int min_width, const QString& tooltip) {
    auto* label = new QLabel(QString(), this);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(min_width);
    label->setToolTip(tooltip);
    return label;
}

QLabel* StrataView::_make_status_separator() {
    auto* sep = new QLabel(QStringLiteral("|"), this);
    sep->setAlignment(Qt::AlignCenter);
    sep->setFixedWidth(12);
    sep->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 130);"));
    return sep;
}

void StrataView::buildStatusReadouts() {
    status_mouse_pos = _make_status_label(0, QStringLiteral("Pointer position in the hovered image"));
    status_pixel_value_pos = _make_status_label(0, QStringLiteral("Pixel value under the pointer"));
    status_data_shape = _make_status_label(0, QStringLiteral("Loaded volume shape (frames x rows x cols)"));
    status_data_dtype = _make_status_label(0, QStringLiteral("Loaded volume dtype"));
    _status_labels = {status_mouse_pos, status_pixel_value_pos, status_data_shape, status_data_dtype};
    // The list order is the order on screen; a separator precedes each label but the first, so
    // four labels get three separators.
    for (std::size_t i = 0; i < _status_labels.size(); ++i) {
        if (i > 0) ui->statusbar->addPermanentWidget(_make_status_separator());
        ui->statusbar->addPermanentWidget(_status_labels[i]);
    }
    _update_data_status_bar();
}

void StrataView::_update_data_status_bar() {
    // Calls made while the shape label is still null do nothing.
    if (!status_data_shape || !ui) return;
    // With both volumes present the OCT one is described; OCTA counts only when there is no OCT.
    const ArrayPtr& volume = m_scan.oct_data ? m_scan.oct_data : m_scan.octa_data;
    if (!volume) {
        status_data_shape->setText(QStringLiteral("No data loaded"));
        if (status_data_dtype) status_data_dtype->setText(QString());
        return;
    }
    QStringList dims;
    for (auto d : volume->shape()) dims << QString::number(d);
    // A shape of (500, 1024, 500) reads "500x1024x500".
    status_data_shape->setText(dims.join(u'x'));
    if (status_data_dtype) status_data_dtype->setText(QString::fromLatin1(qorvex::dtypeName(volume->dtype())));
}
