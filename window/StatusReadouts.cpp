// The status bar's permanent read-outs, and its messages elided to the
// space left of them.

#include "window/StatusReadouts.h"

#include "StrataViewLog.h"
#include "window/ScanStore.h"

#include "qorvex/core/dtype.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStringList>
#include <QStyleOption>

#include <algorithm>

namespace {

// The bar shows a message on one line (its lines joined, so that a reason
// given on a later line is read beside what it explains), cut short with an
// ellipsis when it is too long for the space left of the read-outs; the
// bar's tooltip holds the whole message while it is shown whenever the bar
// does not show all of it (more lines, or cut short), and the log has it as
// a warning, which the host prints. The message itself (currentMessage)
// stays whole.
class StatusMessageElider final : public QObject {
public:
    StatusMessageElider(QStatusBar* bar, QWidget* firstReadout)
        : QObject(bar), m_bar(bar), m_firstReadout(firstReadout) {
        bar->installEventFilter(this);
        firstReadout->installEventFilter(this);
        connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
            if (!shownWhole(message))
                qCWarning(lcStrataView, "Status message: %s", qUtf8Printable(message));
            updateToolTip();
        });
    }

    // The tooltip follows the message and the space the bar leaves it; the
    // bar paints the message first (cut off at the read-outs), and its one
    // line, elided, then takes the message's place.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) updateToolTip();
        if (watched != m_bar || event->type() != QEvent::Paint) return false;
        const QString message = m_bar->currentMessage();
        if (shownWhole(message)) return false;
        static_cast<QObject*>(m_bar)->event(event);
        const QRect area = messageArea();
        QPainter painter(m_bar);
        painter.setClipRect(area);
        QStyleOption option;
        option.initFrom(m_bar);
        m_bar->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, m_bar);
        painter.setPen(m_bar->palette().windowText().color());
        painter.drawText(area, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_bar->fontMetrics().elidedText(oneLine(message, area.width()), Qt::ElideRight, area.width()));
        return true;
    }

private:
    // Where the bar draws its message: from its left margin to just before
    // the first read-out.
    QRect messageArea() const { return QRect(6, 0, m_firstReadout->x() - 2 - 6, m_bar->height()); }
    // The message's lines, each without its surrounding blanks, joined by a
    // space, as far as `width` pixels can show (at least a pixel a character).
    static QString oneLine(const QString& message, int width) {
        QString line;
        for (qsizetype from = 0; from < message.size() && line.size() <= width;) {
            qsizetype end = message.indexOf(u'\n', from);
            if (end < 0) end = message.size();
            const QStringView text = QStringView(message).mid(from, std::min<qsizetype>(end - from, width + 1)).trimmed();
            if (!text.isEmpty()) {
                if (!line.isEmpty()) line += u' ';
                line += text;
            }
            from = end + 1;
        }
        return line;
    }
    void updateToolTip() {
        const QString message = m_bar->currentMessage();
        const QString toolTip = shownWhole(message) ? QString() : message;
        if (m_bar->toolTip() != toolTip) m_bar->setToolTip(toolTip);
    }
    bool shownWhole(const QString& message) const {
        return !message.contains(u'\n') && m_bar->fontMetrics().horizontalAdvance(message) <= messageArea().width();
    }

    QStatusBar* m_bar;
    QWidget* m_firstReadout;
};

}  // namespace

StatusReadouts::StatusReadouts(QStatusBar* bar, const ScanStore& store, QObject* parent)
    : QObject(parent), m_bar(bar), m_store(store) {
    m_labels = {_make_status_label(QStringLiteral("Pointer position in the hovered image")),
                _make_status_label(QStringLiteral("Pixel value under the pointer")),
                _make_status_label(QStringLiteral("Loaded volume shape (frames x rows x cols)")),
                _make_status_label(QStringLiteral("Loaded volume dtype"))};
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        if (i > 0) m_bar->addPermanentWidget(_make_status_separator());
        m_bar->addPermanentWidget(m_labels[i]);
    }
    new StatusMessageElider(m_bar, m_labels.front());
    connect(&store, &ScanStore::installed, this, [this] { _update_data_status_bar(); });
    _update_data_status_bar();
}

QLabel* StatusReadouts::_make_status_label(const QString& tooltip) {
    auto* label = new QLabel;  // the bar adopts it where it is added
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(0);
    label->setToolTip(tooltip);
    return label;
}

QLabel* StatusReadouts::_make_status_separator() {
    auto* sep = new QLabel(QStringLiteral("|"));
    sep->setAlignment(Qt::AlignCenter);
    sep->setFixedWidth(12);
    sep->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 130);"));
    return sep;
}

void StatusReadouts::_update_data_status_bar() {
    const ScanState& scan = m_store.scan();
    const qorvex::ArrayPtr& volume = scan.oct_data ? scan.oct_data : scan.octa_data;
    if (!volume) {
        status_data_shape()->setText(QStringLiteral("No data loaded"));
        status_data_dtype()->setText(QString());
        return;
    }
    QStringList dims;
    for (auto d : volume->shape()) dims << QString::number(d);
    status_data_shape()->setText(dims.join(u'x'));
    status_data_dtype()->setText(QString::fromLatin1(qorvex::dtypeName(volume->dtype())));
}

void StatusReadouts::clear() {
    status_mouse_pos()->setText(QStringLiteral("x , y "));
    status_pixel_value_pos()->setText(QStringLiteral("index: "));
    status_data_shape()->setText(QStringLiteral("No data loaded"));
    status_data_dtype()->setText(QString());
}
