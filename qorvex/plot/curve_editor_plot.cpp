#include "qorvex/plot/curve_editor_plot.h"

#include "qorvex/plot/plot_data_item.h"
#include "qorvex/plot/plot_options.h"
#include "qorvex/plot/stack_writer.h"
#include "qorvex/widgets/prompter.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qorvex::host {

namespace {

constexpr double kCurveZ = 10.0;
constexpr double kRoiZ = 5.0;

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

CurveEditorPlot::CurveEditorPlot(bool enableEditorMenu, QWidget* parentWindow)
    : m_parentWindow(parentWindow), m_editorMenuEnabled(enableEditorMenu) {
    m_starter = [this](const QString& saveType, const QString& filename, QVariantMap kw) {
        defaultStackSave(saveType, filename, kw);
    };
    buildMenus();
}

CurveEditorPlot::~CurveEditorPlot() {
    delete m_menu;
    delete m_saveMenu;
}

const QStringList& CurveEditorPlot::editorTypes() {
    static const QStringList types{QStringLiteral("None"), QStringLiteral("Pen"), QStringLiteral("Drag")};
    return types;
}

void CurveEditorPlot::buildMenus() {
    m_menu = new QMenu;
    auto* editorGroup = new QActionGroup(m_menu);
    for (const QString& type : editorTypes()) {
        QAction* a = m_menu->addAction(QStringLiteral("Corrector: %1").arg(type));
        a->setCheckable(true);
        a->setChecked(type == m_editorType);
        editorGroup->addAction(a);
        m_editorActions.insert(type, a);
    }
    m_menu->addSeparator();
    auto* modeGroup = new QActionGroup(m_menu);
    const std::pair<const char*, const char*> modes[] = {{"free", "correction: free"},
                                                         {"keep_order", "correction: keep layer order"}};
    for (const auto& [key, text] : modes) {
        QAction* a = m_menu->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        modeGroup->addAction(a);
        m_correctionActions.insert(QString::fromLatin1(key), a);
    }
    QAction* lock = m_menu->addAction(QStringLiteral("correction: lock selected curve"));
    lock->setCheckable(true);
    m_correctionActions.insert(QStringLiteral("lock_curve"), lock);
    m_menu->addSeparator();
    m_saveStack = m_menu->addAction(QStringLiteral("Save image stack..."));
    m_saveStackCurves = m_menu->addAction(QStringLiteral("Save image stack with curves..."));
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
    if (mode != QLatin1String("free") && mode != QLatin1String("keep_order")) return;
    m_correctionMode = mode;
    syncCorrectionModeMenu();
}

void CurveEditorPlot::setCurveSelectionMode(const QString& mode) {
    if (mode != QLatin1String("auto") && mode != QLatin1String("locked")) return;
    m_selectionMode = mode;
    if (mode == QLatin1String("auto")) m_lockedCurve = -1;
    syncCorrectionModeMenu();
}

void CurveEditorPlot::setEditorType(const QString& type) {
    m_editorType = canonicalType(type);
    if (QAction* a = m_editorActions.value(m_editorType)) a->setChecked(true);
}

void CurveEditorPlot::setEnableEditorMenu(bool enabled) { m_editorMenuEnabled = enabled; }

bool CurveEditorPlot::editingPossible() const {
    return m_editorMenuEnabled && m_editorType != QLatin1String("None") && !m_curves.isEmpty();
}

void CurveEditorPlot::setDragRadius(int ascans) { m_dragRadius = std::max(1, ascans); }

void CurveEditorPlot::setVolumeData(ArrayPtr volume) { m_volume = std::move(volume); }

void CurveEditorPlot::set_added_items(const std::vector<QGraphicsObject*>& items) {
    m_addedItems.clear();
    for (QGraphicsObject* item : items)
        if (item) m_addedItems.emplace_back(item);
}

void CurveEditorPlot::set_curve(QVector<QVector<double>> curves, QVector<CurvePen> pens) {
    pens.resize(curves.size());
    m_curves = std::move(curves);
    m_pens = std::move(pens);
    if (m_lockedCurve >= m_curves.size()) m_lockedCurve = -1;
}

void CurveEditorPlot::setVolumeGCurves(CurveList curves) { m_volumeCurves = std::move(curves); }

void CurveEditorPlot::set_roi(std::optional<std::pair<double, double>> topBottom) { m_roi = topBottom; }

plot::PlotDataItem* CurveEditorPlot::curveItem(int idx) const {
    if (idx < 0 || idx >= static_cast<int>(m_curveItems.size())) return nullptr;
    return m_curveItems[static_cast<std::size_t>(idx)].data();
}

void CurveEditorPlot::plot() {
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
    PlotItem::clear();
    for (auto& item : m_curveItems) delete item.data();
    for (auto& item : m_roiItems) delete item.data();
    m_curveItems.clear();
    m_roiItems.clear();
    m_curves.clear();
    m_pens.clear();
    m_roi.reset();
    m_editIdx = -1;
}

// --- editing

double CurveEditorPlot::clampDepth(double y) const {
    if (m_volume && m_volume->ndim() >= 2 && m_volume->dim(1) > 0)
        return std::clamp(y, 0.0, static_cast<double>(m_volume->dim(1) - 1));
    return std::max(y, 0.0);
}

int CurveEditorPlot::pickCurve(const QPointF& pos) const {
    if (m_selectionMode == QLatin1String("locked") && m_lockedCurve >= 0 && m_lockedCurve < m_curves.size() &&
        m_pens[m_lockedCurve].visible)
        return m_lockedCurve;
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < m_curves.size(); ++i) {
        if (!m_pens[i].visible) continue;
        const auto& c = m_curves[i];
        const double col = std::nearbyint(pos.x());
        if (col < 0 || col >= c.size()) continue;
        const double v = c[static_cast<qsizetype>(col)];
        if (!std::isfinite(v)) continue;
        const double d = std::abs(v - pos.y());
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

bool CurveEditorPlot::mousePressed(const plot::PlotMouseEvent& event) {
    if (event.button != Qt::LeftButton || !editingPossible()) return false;
    const int idx = pickCurve(event.pos);
    if (idx < 0) return false;
    m_editIdx = idx;
    m_before = m_curves[idx];
    m_pressPos = m_lastPos = event.pos;
    const double col = std::clamp(std::nearbyint(event.pos.x()), 0.0, static_cast<double>(m_before.size() - 1));
    m_first = m_last = col;
    if (m_selectionMode == QLatin1String("locked")) m_lockedCurve = idx;
    applyEdit(event.pos);
    return true;
}

void CurveEditorPlot::mouseDragged(const plot::PlotMouseEvent& event) {
    if (m_editIdx < 0) return;
    applyEdit(event.pos);
}

void CurveEditorPlot::applyEdit(const QPointF& pos) {
    QVector<double>& curve = m_curves[m_editIdx];
    const qsizetype n = curve.size();
    if (n == 0) return;
    auto column = [n](double x) { return std::clamp(std::nearbyint(x), 0.0, static_cast<double>(n - 1)); };
    if (m_editorType == QLatin1String("Pen")) {
        const QPointF a = m_lastPos, b = pos;
        const double c0 = column(a.x()), c1 = column(b.x());
        for (double c = std::min(c0, c1); c <= std::max(c0, c1); c += 1.0) {
            const double t = b.x() == a.x() ? 1.0 : std::clamp((c - a.x()) / (b.x() - a.x()), 0.0, 1.0);
            curve[static_cast<qsizetype>(c)] = clampDepth(a.y() + t * (b.y() - a.y()));
        }
        m_first = std::min({m_first, c0, c1});
        m_last = std::max({m_last, c0, c1});
    } else if (m_editorType == QLatin1String("Drag")) {
        const double centre = column(m_pressPos.x());
        const double dy = pos.y() - m_pressPos.y();
        const double r = m_dragRadius;
        m_first = std::max(0.0, centre - r + 1.0);
        m_last = std::min(static_cast<double>(n - 1), centre + r - 1.0);
        for (double c = m_first; c <= m_last; c += 1.0) {
            const auto k = static_cast<qsizetype>(c);
            if (!std::isfinite(m_before[k])) continue;
            const double w = 0.5 * (1.0 + std::cos(std::numbers::pi * (c - centre) / r));
            curve[k] = clampDepth(m_before[k] + dy * w);
        }
    }
    m_lastPos = pos;
    if (m_correctionMode == QLatin1String("keep_order")) keepOrder(curve, static_cast<int>(m_first), static_cast<int>(m_last));
    showCurve(m_editIdx);
}

// Keeps the edited curve at or below the boundaries above it and at or above
// those below it; zero or non-finite neighbours (no boundary) are ignored.
void CurveEditorPlot::keepOrder(QVector<double>& curve, int first, int last) const {
    for (int c = first; c <= last; ++c) {
        double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
        for (int j = 0; j < m_curves.size(); ++j) {
            if (j == m_editIdx || c >= m_curves[j].size()) continue;
            const double v = m_curves[j][c];
            if (!std::isfinite(v) || v <= 0.0) continue;
            if (j < m_editIdx) lo = std::max(lo, v);
            else hi = std::min(hi, v);
        }
        if (lo <= hi && std::isfinite(curve[c])) curve[c] = std::clamp(curve[c], lo, hi);
    }
}

void CurveEditorPlot::showCurve(int idx) {
    if (plot::PlotDataItem* item = curveItem(idx)) item->setData(m_curves[idx]);
}

void CurveEditorPlot::mouseReleased(const plot::PlotMouseEvent& event) {
    if (m_editIdx < 0) return;
    applyEdit(event.pos);
    const int idx = m_editIdx;
    m_editIdx = -1;
    const QVector<double> curve = m_curves[idx];
    if (curve == m_before) return;
    emit sigCurveChanged(idx, curve);
    emit sigControlPointChanged(idx, qMakePair(m_first, m_last));
}

// --- menus

void CurveEditorPlot::contextMenuRequested(const QPoint& globalPos, const QPointF&) {
    onMenuAction(prompter().execMenu(m_editorMenuEnabled ? m_menu : m_saveMenu, globalPos));
}

void CurveEditorPlot::onMenuAction(QAction* action) {
    if (!action) return;
    if (action == m_saveStack) return requestStackSave(QStringLiteral("stack"));
    if (action == m_saveStackCurves) return requestStackSave(QStringLiteral("stack_with_curve"));
    if (!m_editorMenuEnabled || !action->isEnabled()) return;
    for (auto it = m_editorActions.begin(); it != m_editorActions.end(); ++it)
        if (it.value() == action) {
            setEditorType(it.key());
            emit sigCurveEditorTypeChanged(signalledType(m_editorType));
            return;
        }
    if (action == m_correctionActions.value(QStringLiteral("lock_curve"))) {
        setCurveSelectionMode(m_selectionMode == QLatin1String("locked") ? QStringLiteral("auto")
                                                                          : QStringLiteral("locked"));
        return;
    }
    for (auto it = m_correctionActions.begin(); it != m_correctionActions.end(); ++it)
        if (it.value() == action) setCorrectionMode(it.key());
}

// --- stack saving

void CurveEditorPlot::requestStackSave(const QString& saveType) {
    if (!m_volume || m_volume->ndim() != 3 || m_volume->size() == 0) {
        prompter().warning(m_parentWindow, QStringLiteral("Save Image Stack"), QStringLiteral("No volume to save."));
        return;
    }
    const FileChoice choice = prompter().getSaveFileName(m_parentWindow, QStringLiteral("Save Image Stack"), QString(),
                                                         QStringLiteral("TIFF stack (*.tif *.tiff)"));
    if (choice.path.isEmpty()) return;
    QVariantMap kw;
    kw.insert(QStringLiteral("volume_data"), QVariant::fromValue(m_volume));
    if (m_levelsProvider)
        if (const auto levels = m_levelsProvider())
            kw.insert(QStringLiteral("levels"), QPointF(levels->first, levels->second));
    if (saveType == QLatin1String("stack_with_curve")) {
        QVariantList curves;
        for (const auto& entry : m_volumeCurves) curves << QVariant::fromValue(entry.second);
        kw.insert(QStringLiteral("gCurves_volume"), curves);
    }
    try {
        if (m_starter) m_starter(saveType, choice.path, kw);
    } catch (const std::exception& e) {
        qCWarning(lcPlot) << "image stack not saved:" << e.what();
        prompter().critical(m_parentWindow, QStringLiteral("Save Image Stack"),
                            QStringLiteral("The image stack could not be saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

void CurveEditorPlot::defaultStackSave(const QString& saveType, const QString& filename, const QVariantMap& kw) {
    plot::StackWriteRequest req;
    req.volume = kw.value(QStringLiteral("volume_data")).value<ArrayPtr>();
    if (!req.volume) req.volume = m_volume;
    if (kw.contains(QStringLiteral("levels"))) {
        const QPointF lv = kw.value(QStringLiteral("levels")).toPointF();
        req.levels = plot::Levels{lv.x(), lv.y()};
    }
    if (saveType == QLatin1String("stack_with_curve")) {
        for (const QVariant& v : kw.value(QStringLiteral("gCurves_volume")).toList())
            req.curves.push_back(v.value<ArrayPtr>());
        for (int i = 0; i < static_cast<int>(req.curves.size()); ++i)
            req.curveColors.push_back(i < m_pens.size() ? m_pens[i].color : QColor(Qt::red));
    }
    plot::writeTiffStack(filename, req);
}

}  // namespace qorvex::host
