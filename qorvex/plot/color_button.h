#pragma once
// A button showing a colour; a click opens the colour dialog (through the
// prompter) and an accepted choice sets the colour and emits colorChanged.

#include <QColor>
#include <QPushButton>

namespace qorvex::plot {

class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QColor& color = Qt::white, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    // Emits colorChanged only when `notify` is true.
    void setColor(const QColor& color, bool notify = false);

signals:
    void colorChanged(qorvex::plot::ColorButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose();

    QColor m_color;
};

}  // namespace qorvex::plot
