// The boundary rows: their colours and layouts, and the handlers of their
// boxes. None of these draws by itself; each announces its change.

#include "StrataPanel/BoundaryControls.h"
#include "StrataPanel/StrataPanelModule.h"
#include "ui_StrataSideCtrlPanelUI.h"

#include "qorvex/core/guard.h"
#include "qorvex/plot/color_button.h"

#include <QCheckBox>
#include <QComboBox>

namespace {

// Builds the boundary rows from one static table and turns their widget signals into three
// announcements: style, visibility and corrector. The constructor walks the table once, adding a
// colour button to each layout and storing the row's widgets and its numbered slab text at the
// same index. Later reads go straight to the widgets, so a boundary's look is not cached and
// matches what the boxes show. Code that sets boxes itself blocks their signals first where the
// change should stay quiet or be announced once.
struct BoundaryRow {
    const char* key;
    QComboBox* Ui_StrataSideControlPanel::*line;
    QCheckBox* Ui_StrataSideControlPanel::*visible;
    QHBoxLayout* Ui_StrataSideControlPanel::*row;
    QColor color;
};

// Pastes `lower` into the widget names, so `pvd` yields `comboBox_pvd_line` and `checkBox_pvd`.
// The layout's name follows no such pattern and is passed in full.
#define BOUNDARY_ROW(KEY, lower, layout, r, g, b)                                                              \
    BoundaryRow {                                                                                                \
        KEY, &Ui_StrataSideControlPanel::comboBox_##lower##_line, &Ui_StrataSideControlPanel::checkBox_##lower, \
            &Ui_StrataSideControlPanel::layout, QColor(r, g, b)                                                  \
    }

// The table holds pointers to members, not widgets, so it can be built once, on the first call,
// and applied to whichever panel instance the constructor receives. Its order is the boundary
// order and sets the number in the slab texts: moving ILM from second place would change "1.ILM".
const std::vector<BoundaryRow>& boundaryRows() {
    static const std::vector<BoundaryRow> rows{
        BOUNDARY_ROW("PVD", pvd, horizontalLayout_40, 172, 81, 252),
        BOUNDARY_ROW("ILM", ilm, horizontalLayout_2, 0, 255, 0),
        BOUNDARY_ROW("NFLGCL", nflgcl, horizontalLayout_4, 0, 255, 255),
        BOUNDARY_ROW("GCLIPL", gclipl, horizontalLayout_5, 0, 155, 0),
        BOUNDARY_ROW("IPLINL", iplinl, horizontalLayout_6, 255, 145, 0),
        BOUNDARY_ROW("INLOPL", inlopl, horizontalLayout_7, 255, 0, 255),
        BOUNDARY_ROW("OPLONL", oplonl, horizontalLayout_8, 255, 255, 0),
        BOUNDARY_ROW("ELM", elm, horizontalLayout_9, 0, 155, 155),
        BOUNDARY_ROW("EZ", ez, horizontalLayout_10, 255, 85, 55),
        BOUNDARY_ROW("EZIZ", eziz, horizontalLayout_11, 13, 255, 203),
        BOUNDARY_ROW("IZRPE", izrpe, horizontalLayout_12, 255, 0, 255),
        BOUNDARY_ROW("RPEBM", rpebm, horizontalLayout_13, 0, 0, 255),
        BOUNDARY_ROW("SATHAL", sathal, horizontalLayout_14, 255, 50, 150),
        BOUNDARY_ROW("CHOROID", choroid, horizontalLayout_21, 250, 250, 55),
    };
    return rows;
}

#undef BOUNDARY_ROW

// Unblocks a box's signals when it goes out of scope, whatever the box's
// state was before (unlike QSignalBlocker, which restores it).
class UnblockOnExit {
public:
    // The object must not be null and must outlive this guard, since both ends dereference it. An
    // outer block on the same object also ends when this guard does.
    explicit UnblockOnExit(QObject* object) : m_object(object) { m_object->blockSignals(true); }
    ~UnblockOnExit() { m_object->blockSignals(false); }
    // A copy would unblock the object when it died, while the first guard was still in scope.
    UnblockOnExit(const UnblockOnExit&) = delete;
    UnblockOnExit& operator=(const UnblockOnExit&) = delete;

private:
    QObject* m_object;
};

}  // namespace

BoundaryControls::BoundaryControls(Ui_StrataSideControlPanel& side, QObject* parent)
    : QObject(parent), m_corrector(side.comboBox_corrector) {
    for (const auto& row : boundaryRows()) {
        // The button goes in at layout position 1, behind the item already at position 0.
        auto* button = new qorvex::plot::ColorButton(row.color);
        (side.*row.row)->insertWidget(1, button);
        m_rows.push_back(BoundaryUi{QString::fromLatin1(row.key), button, side.*row.line, side.*row.visible});
    }
    // The number is the zero-based row index: row 0 gives "0.PVD" and row 1 gives "1.ILM".
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_slabTexts.emplace_back(QStringLiteral("%1.%2").arg(i).arg(m_rows[i].key), m_rows[i].key);

    connect(m_corrector, &QComboBox::currentTextChanged, this,
            qorvex::Guard(lcStrataPanel, "onCorrector_changed").slot([this](const QString& text) { onCorrector_changed(text); }));
    // Colour and line style share one handler, because both end in the same redraw of the
    // boundary's look.
    const auto styleSlot = qorvex::Guard(lcStrataPanel, "on_changedLayerBoundryStyle").slot([this] { on_changedLayerBoundryStyle(); });
    for (const BoundaryUi& b : m_rows) connect(b.color, &qorvex::plot::ColorButton::colorChanged, this, styleSlot);
    for (const BoundaryUi& b : m_rows) connect(b.line, &QComboBox::currentTextChanged, this, styleSlot);
    for (const BoundaryUi& b : m_rows)
        connect(b.visible, &QCheckBox::stateChanged, this,
                qorvex::Guard(lcStrataPanel, "on_changedLayerVisibility").slot([this](int state) { on_changedLayerVisibility(state); }));
    connect(side.checkBox_all, &QCheckBox::stateChanged, this,
            qorvex::Guard(lcStrataPanel, "on_changedAllLayerVisibility").slot([this](int state) { on_changedAllLayerVisibility(state); }));
}

// The pointer refers into `m_rows`, which is filled in the constructor and not resized afterwards,
// so it stays valid as long as this object lives.
const BoundaryUi* BoundaryControls::boundaryUi(const QString& key) const {
    for (const auto& b : m_rows)
        if (b.key == key) return &b;
    return nullptr;
}

std::optional<BoundaryStyle> BoundaryControls::style(const QString& key) const {
    const BoundaryUi* b = boundaryUi(key);
    if (!b) return std::nullopt;
    // Dashed means index 0 exactly; a box with no choice has index -1 and reads as solid.
    return BoundaryStyle{b->color->color(), b->line->currentIndex() == 0, b->visible->isChecked()};
}

// Texts keep their row number when others are hidden: with PVD unchecked the list starts at
// "1.ILM", not "0.ILM". This relies on `m_rows` and `m_slabTexts` having matching indexes.
QStringList BoundaryControls::shownSlabTexts() const {
    QStringList texts;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].visible->isChecked()) texts << m_slabTexts[i].first;
    return texts;
}

// Needs an exact match, so an empty text or a slab preset's name gives no key.
std::optional<QString> BoundaryControls::slabKeyForText(const QString& text) const {
    for (const auto& [t, key] : m_slabTexts)
        if (t == text) return key;
    return std::nullopt;
}

void BoundaryControls::showCorrector(const QString& editorType) {
    const UnblockOnExit unblock(m_corrector);
    // Normalises the case to match the box's entries, so "PEN" and "pen" both become "Pen".
    m_corrector->setCurrentText(editorType.left(1).toUpper() + editorType.mid(1).toLower());
}

void BoundaryControls::setCorrectorAvailable(bool available) {
    // Signals are not blocked here, so a change to "None" is announced through `correctorChanged`.
    // Making the box available again leaves "None" selected until something else is chosen.
    if (!available) m_corrector->setCurrentText(QStringLiteral("None"));
    m_corrector->setEnabled(available);
}

void BoundaryControls::on_changedAllLayerVisibility(int state) {
    for (const BoundaryUi& boundary : m_rows) {
        // Without the block, ticking "all" would announce up to 14 visibility changes, one per
        // row; the call after the loop announces a single one.
        const UnblockOnExit unblock(boundary.visible);
        // A partially checked state matches neither branch and leaves the rows as they are.
        if (state == Qt::Checked) boundary.visible->setChecked(true);
        else if (state == Qt::Unchecked) boundary.visible->setChecked(false);
    }
    on_changedLayerVisibility(state);
}

void BoundaryControls::on_changedLayerVisibility(int /*state*/) { emit visibilityChanged(); }

void BoundaryControls::on_changedLayerBoundryStyle() { emit styleChanged(); }

void BoundaryControls::onCorrector_changed(const QString& text) { emit correctorChanged(text); }
