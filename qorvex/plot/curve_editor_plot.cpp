/*
 * Shows one frame's boundary curves over the added items and turns pointer strokes and menu
 * choices into edits and signals. The setters store state, and plot() builds the curve and ROI
 * items from it, so new curves, pens or ROI appear at the next plot(). An accepted press creates
 * m_edit, each drag moves it and the release ends it, while showEdit() copies its curve into
 * m_curves and the matching item. Curves, pens and drawn items share one index: entry i of each
 * belongs to boundary i. Menu choices come back through onMenuAction(), which changes a mode or
 * asks for a stack save.
 */
#include "qorvex/plot/curve_editor_plot.h"

#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/widgets/prompter.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <algorithm>

namespace qorvex::host {

namespace ce = curve_editing;

namespace {

// The larger z value is painted on top, so the curves cover the ROI lines where they cross.
constexpr double kCurveZ = 10.0;
constexpr double kRoiZ = 5.0;

// Maps any spelling to the one used as key in m_editorActions: "drag" gives "Drag", and a text
// that matches no type gives "None".
QString canonicalType(const QString& text) {
    for (const QString& t : CurveEditorPlot::editorTypes())
        if (t.compare(text, Qt::CaseInsensitive) == 0) return t;
    return QStringLiteral("None");
}

// What sigCurveEditorTypeChanged carries: the type in lower case, or "None".
QString signalledType(const QString& type) {
    return type == QLatin1String("None") ? type : type.toLower();
}

}  // namespace

CurveEditorPlot::CurveEditorPlot(bool enableEditorMenu, QWidget*) : m_editorMenuEnabled(enableEditorMenu) {
    buildMenus();
}

CurveEditorPlot::~CurveEditorPlot() {
    // Both menus are created without a parent, so they are deleted here. The save actions belong
    // to m_menu and leave m_saveMenu when they are destroyed.
    delete m_menu;
    delete m_saveMenu;
}

const QStringList& CurveEditorPlot::editorTypes() {
    static const QStringList types{QStringLiteral("None"), QStringLiteral("Pen"), QStringLiteral("Drag")};
    return types;
}

void CurveEditorPlot::buildMenus() {
    m_menu = new QMenu;
    // An action group is exclusive by default, so checking one type unchecks the previous one.
    // With the menu as parent it is deleted together with it.
    auto* editorGroup = new QActionGroup(m_menu);
    for (const QString& type : editorTypes()) {
        QAction* a = m_menu->addAction(QStringLiteral("Corrector: %1").arg(type));
        a->setCheckable(true);
        a->setChecked(type == m_editorType);
        editorGroup->addAction(a);
        m_editorActions.insert(type, a);
    }
    m_menu->addSeparator();
    // A second group keeps the two correction modes exclusive among themselves without touching
    // the editor type.
    auto* modeGroup = new QActionGroup(m_menu);
    const std::pair<const char*, const char*> modes[] = {{"free", "correction: free"},
                                                         {"keep_order", "correction: keep layer order"}};
    for (const auto& [key, text] : modes) {
        QAction* a = m_menu->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        modeGroup->addAction(a);
        // The key is the very text setCorrectionMode() accepts, so a chosen action can be turned
        // back into its mode.
        m_correctionActions.insert(QString::fromLatin1(key), a);
    }
    // The lock entry stays outside the group because it can be on together with either correction
    // mode.
    QAction* lock = m_menu->addAction(QStringLiteral("correction: lock selected curve"));
    lock->setCheckable(true);
    m_correctionActions.insert(QStringLiteral("lock_curve"), lock);
    m_menu->addSeparator();
    m_saveStack = m_menu->addAction(QStringLiteral("Save image stack..."));
    m_saveStackCurves = m_menu->addAction(QStringLiteral("Save image stack with curves..."));
    // This menu replaces the full one while the editor menu is disabled. It shows the same two
    // action objects, so enabling or disabling them acts on both menus.
    m_saveMenu = new QMenu;
    m_saveMenu->addAction(m_saveStack);
    m_saveMenu->addAction(m_saveStackCurves);
    syncCorrectionModeMenu();
}

QMenu* CurveEditorPlot::menu() const { return m_menu; }

void CurveEditorPlot::syncCorrectionModeMenu() {
    for (auto it = m_correctionActions.begin(); it != m_correctionActions.end(); ++it) {
        if (it.key() == QLatin1String("lock_curve")) it.value()->setChecked(m_selectionMode == QLatin1String("locked"));
        else it.value()->setChecked(it.key() == m_correctionMode);
    }
}

void CurveEditorPlot::setCorrectionMode(const QString& mode) {
    // Other texts leave the mode as it is. An edit in progress keeps the correction it was given
    // at the press.
    if (mode != QLatin1String("free") && mode != QLatin1String("keep_order")) return;
    m_correctionMode = mode;
    syncCorrectionModeMenu();
}

void CurveEditorPlot::setCurveSelectionMode(const QString& mode) {
    if (mode != QLatin1String("auto") && mode != QLatin1String("locked")) return;
    m_selectionMode = mode;
    // The mode is held twice, as text for the menu and in the selector for picking, so both must
    // change together.
    m_selector.setMode(mode == QLatin1String("auto") ? ce::Selection::Auto : ce::Selection::Locked);
    syncCorrectionModeMenu();
}

void CurveEditorPlot::setEditorType(const QString& type) {
    // Emits no signal; sigCurveEditorTypeChanged comes from a menu choice. A running edit goes on
    // with its tool, and the new type counts from the next press.
    m_editorType = canonicalType(type);
    if (QAction* a = m_editorActions.value(m_editorType)) a->setChecked(true);
}

void CurveEditorPlot::setEnableEditorMenu(bool enabled) { m_editorMenuEnabled = enabled; }

bool CurveEditorPlot::editingPossible() const {
    return m_editorMenuEnabled && m_editorType != QLatin1String("None") && !m_curves.isEmpty();
}

// The radius is at least one A-scan, so 0 and -5 both become 1.
void CurveEditorPlot::setDragRadius(int ascans) { m_dragRadius = std::max(1, ascans); }

void CurveEditorPlot::setVolumeData(ArrayPtr volume) { m_volume = std::move(volume); }

void CurveEditorPlot::set_added_items(const std::vector<QGraphicsObject*>& items) {
    // The items are held by QPointer, so one that is deleted elsewhere reads as null and plot()
    // skips it.
    m_addedItems.clear();
    for (QGraphicsObject* item : items)
        if (item) m_addedItems.emplace_back(item);
}

void CurveEditorPlot::set_curve(QVector<QVector<double>> curves, QVector<CurvePen> pens) {
    // The running edit refers to an index in the old curves and would write its curve over a new
    // one, so it ends before the replacement.
    m_edit.reset();
    // Makes m_pens[i] valid for each curve. With three curves and one pen, the last two get the
    // default CurvePen; surplus pens are cut off. This must come before curves is moved from.
    pens.resize(curves.size());
    m_curves = std::move(curves);
    m_pens = std::move(pens);
    m_selector.curvesReplaced(static_cast<std::size_t>(m_curves.size()));
}

void CurveEditorPlot::setVolumeGCurves(CurveList curves) { m_volumeCurves = std::move(curves); }

void CurveEditorPlot::set_roi(std::optional<std::pair<double, double>> topBottom) { m_roi = topBottom; }

plot::PlotDataItem* CurveEditorPlot::curveItem(int idx) const {
    // An index can be out of range here although m_curves has it, because the items exist only
    // after plot(). Callers must expect null.
    if (idx < 0 || idx >= static_cast<int>(m_curveItems.size())) return nullptr;
    return m_curveItems[static_cast<std::size_t>(idx)].data();
}

void CurveEditorPlot::plot() {
    // Deleting a graphics item also takes it out of its scene. Items already deleted elsewhere
    // read as null, and deleting null does nothing.
    for (auto& item : m_curveItems) delete item.data();
    for (auto& item : m_roiItems) delete item.data();
    m_curveItems.clear();
    m_roiItems.clear();
    for (const auto& item : m_addedItems)
        if (item && !containsItem(item)) addItem(item);
    for (int i = 0; i < m_curves.size(); ++i) {
        auto* line = new plot::PlotDataItem(plot::makePen(m_pens[i].color, m_pens[i].width, m_pens[i].style));
        line->setZValue(kCurveZ);
        line->setData(m_curves[i]);
        line->setVisible(m_pens[i].visible);
        addItem(line);
        m_curveItems.emplace_back(line);
    }
    if (m_roi) {
        double width = 0.0;
        for (const auto& c : m_curves) width = std::max(width, static_cast<double>(c.size()));
        // Without any curve samples the volume's third dimension gives the width. For 400 A-scans
        // the ROI lines run from -0.5 to 399.5, the outer edges of the first and last pixel, since
        // pixel centres lie on whole numbers.
        if (width == 0.0 && m_volume && m_volume->ndim() >= 3) width = static_cast<double>(m_volume->dim(2));
        for (double row : {m_roi->first, m_roi->second}) {
            auto* line = new plot::PlotDataItem(plot::makePen(QColor(255, 255, 255, 160), 1.0, Qt::DotLine));
            line->setZValue(kRoiZ);
            line->setData({-0.5, width - 0.5}, {row, row});
            addItem(line);
            m_roiItems.emplace_back(line);
        }
    }
}

void CurveEditorPlot::clear() {
    // The base empties the view first. If that deletes an item, its QPointer turns null and the
    // deletes below stay harmless. The added items, the volume, its curves and the chosen modes
    // are kept for the next plot().
    PlotItem::clear();
    for (auto& item : m_curveItems) delete item.data();
    for (auto& item : m_roiItems) delete item.data();
    m_curveItems.clear();
    m_roiItems.clear();
    m_curves.clear();
    m_pens.clear();
    m_roi.reset();
    m_edit.reset();
}

// --- editing

std::vector<ce::Curve> CurveEditorPlot::frameCurves() const {
    std::vector<ce::Curve> frame;
    frame.reserve(static_cast<std::size_t>(m_curves.size()));
    for (const auto& c : m_curves) frame.emplace_back(c.begin(), c.end());
    return frame;
}

std::vector<bool> CurveEditorPlot::visibleCurves() const {
    std::vector<bool> visible;
    for (const CurvePen& pen : m_pens) visible.push_back(pen.visible);
    return visible;
}

ce::DepthRange CurveEditorPlot::depthRange() const {
    ce::DepthRange depth;
    // The deepest row an edit may use is the last one, so 512 rows give 511. Without a usable
    // volume the default DepthRange stays.
    if (m_volume && m_volume->ndim() >= 2 && m_volume->dim(1) > 0) depth.high = static_cast<double>(m_volume->dim(1) - 1);
    return depth;
}

bool CurveEditorPlot::mousePressed(const plot::PlotMouseEvent& event) {
    if (event.button != Qt::LeftButton || !editingPossible()) return false;
    std::vector<ce::Curve> frame = frameCurves();
    const ce::Point press{event.pos.x(), event.pos.y()};
    // A negative index means that no curve was picked, and the press then starts no edit. The
    // visibility flags go along so that the selector can tell hidden curves apart.
    const int idx = m_selector.pick(frame, visibleCurves(), press);
    if (idx < 0) return false;
    // The selector must learn which curve was edited, because locked mode stays on that one.
    m_selector.edited(idx);
    ce::EditOptions options;
    options.tool = m_editorType == QLatin1String("Drag") ? ce::Tool::Drag : ce::Tool::Pen;
    options.correction = m_correctionMode == QLatin1String("keep_order") ? ce::Correction::KeepOrder : ce::Correction::Free;
    options.dragRadius = m_dragRadius;
    options.depth = depthRange();
    // The frame is moved into the edit, so picking has to be finished by now. Tool, correction,
    // radius and depth range are settled here for the whole stroke.
    m_edit.emplace(std::move(frame), idx, press, options);
    showEdit();
    return true;
}

void CurveEditorPlot::mouseDragged(const plot::PlotMouseEvent& event) {
    // Without an accepted press, or after set_curve() or clear() ended the edit, drags have no
    // effect.
    if (!m_edit) return;
    m_edit->moveTo({event.pos.x(), event.pos.y()});
    showEdit();
}

// The curve being edited, as it stands, in the plot's curves and on screen.
void CurveEditorPlot::showEdit() {
    // Needs an edit in progress. The index is valid because both set_curve() and clear() end the
    // edit when they change m_curves. Only the edited curve is written back.
    const int idx = m_edit->index();
    const ce::Curve& curve = m_edit->curve();
    m_curves[idx] = QVector<double>(curve.begin(), curve.end());
    if (plot::PlotDataItem* item = curveItem(idx)) item->setData(m_curves[idx]);
}

void CurveEditorPlot::mouseReleased(const plot::PlotMouseEvent& event) {
    if (!m_edit) return;
    // The pointer may have moved since the last drag event, so the release position is applied as
    // well.
    m_edit->moveTo({event.pos.x(), event.pos.y()});
    showEdit();
    // The edit is taken out of m_edit before any signal, so a slot that calls set_curve() or
    // clear() finds no edit in progress, and the index and span used below survive it.
    const ce::CurveEdit edit = std::move(*m_edit);
    m_edit.reset();
    if (!edit.changed()) return;
    const ce::ColumnSpan span = edit.span();
    emit sigCurveChanged(edit.index(), m_curves[edit.index()]);
    // The span goes out as doubles: an edit touching A-scans 40 to 55 sends (40.0, 55.0).
    emit sigControlPointChanged(edit.index(), qMakePair(double(span.first), double(span.last)));
}

// --- menus

void CurveEditorPlot::contextMenuRequested(const QPoint& globalPos, const QPointF&) {
    const bool canSave = canSaveStack();
    m_saveStack->setEnabled(canSave);
    m_saveStackCurves->setEnabled(canSave);
    onMenuAction(prompter().execMenu(m_editorMenuEnabled ? m_menu : m_saveMenu, globalPos));
}

void CurveEditorPlot::onMenuAction(QAction* action) {
    if (!action) return;
    // Save entries are handled ahead of the editor menu check, because they are also offered while
    // that menu is disabled.
    if (action == m_saveStack || action == m_saveStackCurves) {
        requestStackSave(action == m_saveStack ? QStringLiteral("stack") : QStringLiteral("stack_with_curve"));
        return;
    }
    if (!m_editorMenuEnabled || !action->isEnabled()) return;
    for (auto it = m_editorActions.begin(); it != m_editorActions.end(); ++it)
        if (it.value() == action) {
            setEditorType(it.key());
            // Sent for each choice, even of the type already set. "Drag" goes out as "drag", while
            // "None" keeps its capital.
            emit sigCurveEditorTypeChanged(signalledType(m_editorType));
            return;
        }
    // The lock action is in the same map as the modes, so it is tested before the loop, where its
    // key would be rejected as a correction mode. The new state comes from m_selectionMode, not
    // from the action's check mark.
    if (action == m_correctionActions.value(QStringLiteral("lock_curve"))) {
        setCurveSelectionMode(m_selectionMode == QLatin1String("locked") ? QStringLiteral("auto")
                                                                          : QStringLiteral("locked"));
        return;
    }
    for (auto it = m_correctionActions.begin(); it != m_correctionActions.end(); ++it)
        if (it.value() == action) setCorrectionMode(it.key());
}

// --- stack saving

bool CurveEditorPlot::canSaveStack() const { return m_volume && m_volume->ndim() == 3 && m_volume->size() > 0; }

bool CurveEditorPlot::requestStackSave(const QString& saveType) {
    const bool withCurves = saveType == QLatin1String("stack_with_curve");
    if (!canSaveStack() || (!withCurves && saveType != QLatin1String("stack"))) return false;
    plot::StackWriteRequest request;
    request.volume = m_volume;
    // Both the provider and its answer are optional; if either is missing, request.levels keeps
    // its initial value.
    if (m_levelsProvider)
        if (const auto levels = m_levelsProvider()) request.levels = plot::Levels{levels->first, levels->second};
    if (withCurves)
        for (const auto& entry : m_volumeCurves) {
            // Taken before the push, the size is this curve's own index and selects its pen. With
            // two pens, a third volume curve becomes red; after clear() all are red, since the
            // pens are gone.
            const auto i = static_cast<qsizetype>(request.curves.size());
            request.curves.push_back(entry.second);
            request.curveColors.push_back(i < m_pens.size() ? m_pens[i].color : QColor(Qt::red));
        }
    emit sigStackSaveRequested(saveType, request);
    // True means that the request was emitted, not that a file has been written.
    return true;
}

}  // namespace qorvex::host
