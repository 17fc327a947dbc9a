#pragma once
// The boundary rows of the side controls: one colour button, line-style box
// and visibility check box per boundary, the "all" check box and the curve
// corrector box. The rows are this component's; the views read a boundary's
// look as a BoundaryStyle value and hear of changes through the signals.

#include <QObject>
#include <QColor>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class Ui_StrataSideControlPanel;
namespace qorvex::plot {
class ColorButton;
}

// One boundary's row of controls; `color`'s colour is the drawing colour,
// `line` index 0 draws dashed, `visible` checked shows the boundary.
struct BoundaryUi {
    QString key;
    qorvex::plot::ColorButton* color = nullptr;
    QComboBox* line = nullptr;
    QCheckBox* visible = nullptr;
};

// How one boundary is drawn.
struct BoundaryStyle {
    QColor color;
    bool dashed = false;
    bool visible = true;
};

class BoundaryControls : public QObject {
    Q_OBJECT
public:
    // Adds a colour button to each row of `side` and connects the rows.
    BoundaryControls(Ui_StrataSideControlPanel& side, QObject* parent);

    // The rows, in boundary order.
    const std::vector<BoundaryUi>& rows() const { return m_rows; }
    const BoundaryUi* boundaryUi(const QString& key) const;  // null for other keys
    // None for a key without a row.
    std::optional<BoundaryStyle> style(const QString& key) const;
    // The slab texts of the en-face view ("1.ILM") of the shown boundaries,
    // in boundary order.
    QStringList shownSlabTexts() const;
    // Slab text ("1.ILM") -> boundary key, in boundary order.
    const std::vector<std::pair<QString, QString>>& slabTexts() const { return m_slabTexts; }
    std::optional<QString> slabKeyForText(const QString& text) const;

    // Shows the plot's corrector type ("pen" -> "Pen") without announcing it.
    void showCorrector(const QString& editorType);
    // The slow-scan view has no corrector: the box shows "None", disabled.
    void setCorrectorAvailable(bool available);

signals:
    void styleChanged();
    void visibilityChanged();
    void correctorChanged(const QString& text);

public slots:
    void on_changedAllLayerVisibility(int state);
    void on_changedLayerVisibility(int state);
    void on_changedLayerBoundryStyle();
    void onCorrector_changed(const QString& text);

private:
    std::vector<BoundaryUi> m_rows;
    std::vector<std::pair<QString, QString>> m_slabTexts;
    QComboBox* m_corrector;
};
