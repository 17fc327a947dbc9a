#pragma once
// The host's B-frame plot: an image (the items handed in) with the boundary
// curves of one frame drawn over it, a depth ROI, and curve editing.
//
// Editing is possible only while the editor menu is enabled and the editor
// type is not "None":
//  - "Pen": the pressed curve (nearest to the pointer, or the locked one) is
//    redrawn freehand: every A-scan the stroke crosses takes the stroke's depth.
//  - "Drag": the pressed curve moves with the pointer; the move falls off as a
//    raised cosine over dragRadius() A-scans on each side.
// On release an edit that changed the curve emits sigCurveChanged and then
// sigControlPointChanged with the first and last A-scan touched.

#include "qorvex/core/ndarray.h"
#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/workspace_images.h"

#include <QColor>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
#include <QWidget>

namespace qorvex::plot {
class PlotDataItem;
}

namespace qorvex::host {

struct CurvePen {
    QColor color = Qt::red;
    double width = 3.0;
    Qt::PenStyle style = Qt::SolidLine;
    bool visible = true;
};

// Boundary name -> frames x A-scans array, in boundary order.
using CurveList = std::vector<std::pair<QString, ArrayPtr>>;

class CurveEditorPlot : public plot::PlotItem {
    Q_OBJECT
public:
    explicit CurveEditorPlot(bool enableEditorMenu = true, QWidget* parentWindow = nullptr);
    ~CurveEditorPlot() override;

    static const QStringList& editorTypes();  // "None", "Pen", "Drag"

    // --- what the redraw hands over
    void setVolumeData(ArrayPtr volume);  // an empty volume is allowed
    ArrayPtr volumeData() const { return m_volume; }
    // Items kept under the curves across plot() and clear().
    void set_added_items(const std::vector<QGraphicsObject*>& items);
    void set_added_items(QGraphicsObject* item) { set_added_items(std::vector<QGraphicsObject*>{item}); }
    // Curve i stands for the i-th boundary; pens has the same length.
    void set_curve(QVector<QVector<double>> curves, QVector<CurvePen> pens);
    void setVolumeGCurves(CurveList curves);
    const CurveList& volumeGCurves() const { return m_volumeCurves; }
    void set_roi(std::optional<std::pair<double, double>> topBottom);
    // Shows the added items, then the curves and the ROI.
    void plot();
    // Takes every item, curve and ROI out of the view; the added items come
    // back at the next plot().
    void clear() override;
    const QVector<QVector<double>>& curves() const { return m_curves; }
    plot::PlotDataItem* curveItem(int idx) const;

    // --- editing
    void setEditorType(const QString& type);  // case-insensitive; unknown texts mean "None"
    QString editorType() const { return m_editorType; }
    void setEnableEditorMenu(bool enabled);
    bool editorMenuEnabled() const { return m_editorMenuEnabled; }
    bool editingPossible() const;
    void setDragRadius(int ascans);
    int dragRadius() const { return m_dragRadius; }

    // The context menu: "Corrector: ..." editor types, "correction: ..." modes
    // and the stack saving entries.
    QMenu* menu() const;
    QMap<QString, QAction*> correctionModeActions() const { return m_correctionActions; }
    // Checks the correction actions that match the current modes.
    void syncCorrectionModeMenu();
    // "free" or "keep_order" (an edited curve stays between its neighbours).
    void setCorrectionMode(const QString& mode);
    QString correctionMode() const { return m_correctionMode; }
    // "auto": each press edits the nearest curve; "locked": the last edited one.
    void setCurveSelectionMode(const QString& mode);
    QString curveSelectionMode() const { return m_selectionMode; }

    WorkspaceImageRegistry& workspaceImages() { return m_workspaceImages; }

    // --- stack saving: replaceable hooks
    // saveType "stack" or "stack_with_curve"; keywords "volume_data"
    // (ArrayPtr), "levels" (QPointF low, high) and "gCurves_volume"
    // (QVariantList of ArrayPtr, first axis = page).
    using StackSaveStarter = std::function<void(const QString& saveType, const QString& filename, QVariantMap kw)>;
    using DisplayLevelsProvider = std::function<std::optional<std::pair<double, double>>()>;
    void setStackSaveStarter(StackSaveStarter starter) { m_starter = std::move(starter); }
    StackSaveStarter stackSaveStarter() const { return m_starter; }
    void setDisplayLevelsProvider(DisplayLevelsProvider provider) { m_levelsProvider = std::move(provider); }
    DisplayLevelsProvider displayLevelsProvider() const { return m_levelsProvider; }
    // Asks for a file name and starts the save through the starter hook.
    void requestStackSave(const QString& saveType);

    // --- pointer handling (called by the view)
    bool mousePressed(const plot::PlotMouseEvent& event) override;
    void mouseDragged(const plot::PlotMouseEvent& event) override;
    void mouseReleased(const plot::PlotMouseEvent& event) override;
    void contextMenuRequested(const QPoint& globalPos, const QPointF& pos) override;

signals:
    void sigCurveChanged(int idx, QVector<double> curve);
    void sigControlPointChanged(int idx, QPair<double, double> firstLastAscan);
    void sigCurveEditorTypeChanged(QString editorType);

private:
    void buildMenus();
    void onMenuAction(QAction* action);
    int pickCurve(const QPointF& pos) const;
    void applyEdit(const QPointF& pos);
    void keepOrder(QVector<double>& curve, int first, int last) const;
    void showCurve(int idx);
    double clampDepth(double y) const;
    void defaultStackSave(const QString& saveType, const QString& filename, const QVariantMap& kw);

    QPointer<QWidget> m_parentWindow;
    ArrayPtr m_volume;
    std::vector<QPointer<QGraphicsObject>> m_addedItems;
    QVector<QVector<double>> m_curves;
    QVector<CurvePen> m_pens;
    std::vector<QPointer<plot::PlotDataItem>> m_curveItems;
    std::vector<QPointer<plot::PlotDataItem>> m_roiItems;
    CurveList m_volumeCurves;
    std::optional<std::pair<double, double>> m_roi;

    QString m_editorType = QStringLiteral("None");
    bool m_editorMenuEnabled;
    int m_dragRadius = 15;
    QString m_correctionMode = QStringLiteral("free");
    QString m_selectionMode = QStringLiteral("auto");
    int m_lockedCurve = -1;

    // the edit in progress
    int m_editIdx = -1;
    QVector<double> m_before;
    QPointF m_pressPos, m_lastPos;
    double m_first = 0.0, m_last = 0.0;

    QMenu* m_menu = nullptr;
    QMenu* m_saveMenu = nullptr;
    QMap<QString, QAction*> m_editorActions;
    QMap<QString, QAction*> m_correctionActions;
    QAction* m_saveStack = nullptr;
    QAction* m_saveStackCurves = nullptr;

    WorkspaceImageRegistry m_workspaceImages;
    StackSaveStarter m_starter;
    DisplayLevelsProvider m_levelsProvider;
};

}  // namespace qorvex::host
