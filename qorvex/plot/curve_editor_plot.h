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
// sigControlPointChanged with the first and last A-scan touched. The editing
// itself is qorvex/core/curve_editing.h; an edit works on a copy of the
// frame's curves taken at the press, and new curves (set_curve, clear) end
// it without writing it.
//
// Stack saving: the menu's save entries emit sigStackSaveRequested with what
// the plot shows; whoever hosts the plot asks for a file and writes it
// (plot::writeTiffStack). The plot itself opens no file dialog and writes
// no file.

#include "qorvex/core/curve_editing.h"
#include "qorvex/core/ndarray.h"
#include "qorvex/plot/plot_item.h"
#include "qorvex/plot/stack_writer.h"
#include "qorvex/plot/workspace_images.h"

#include <QColor>
#include <QMap>
#include <QPair>
#include <QPointer>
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
    // parentWindow: the window the plot sits in, as its host passes it; the
    // plot opens no window of its own that would need it.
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

    // --- stack saving
    // The levels a saved stack is written with; the volume's data range
    // when there is no provider or it answers none.
    using DisplayLevelsProvider = std::function<std::optional<std::pair<double, double>>()>;
    void setDisplayLevelsProvider(DisplayLevelsProvider provider) { m_levelsProvider = std::move(provider); }
    DisplayLevelsProvider displayLevelsProvider() const { return m_levelsProvider; }
    // saveType "stack" or "stack_with_curve": emits sigStackSaveRequested
    // with the volume, the provider's levels and, for "stack_with_curve",
    // the volume curves (setVolumeGCurves) in the curve pens' colours.
    // Returns false, emitting nothing, without a non-empty 3-D volume or for
    // another save type.
    bool requestStackSave(const QString& saveType);
    bool canSaveStack() const;

    // --- pointer handling (called by the view)
    bool mousePressed(const plot::PlotMouseEvent& event) override;
    void mouseDragged(const plot::PlotMouseEvent& event) override;
    void mouseReleased(const plot::PlotMouseEvent& event) override;
    void contextMenuRequested(const QPoint& globalPos, const QPointF& pos) override;

signals:
    void sigCurveChanged(int idx, QVector<double> curve);
    void sigControlPointChanged(int idx, QPair<double, double> firstLastAscan);
    void sigCurveEditorTypeChanged(QString editorType);
    void sigStackSaveRequested(QString saveType, qorvex::plot::StackWriteRequest request);

private:
    void buildMenus();
    void onMenuAction(QAction* action);
    std::vector<curve_editing::Curve> frameCurves() const;
    std::vector<bool> visibleCurves() const;
    curve_editing::DepthRange depthRange() const;
    void showEdit();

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
    curve_editing::CurveSelector m_selector;
    std::optional<curve_editing::CurveEdit> m_edit;  // the edit in progress

    QMenu* m_menu = nullptr;
    QMenu* m_saveMenu = nullptr;
    QMap<QString, QAction*> m_editorActions;
    QMap<QString, QAction*> m_correctionActions;
    QAction* m_saveStack = nullptr;
    QAction* m_saveStackCurves = nullptr;

    WorkspaceImageRegistry m_workspaceImages;
    DisplayLevelsProvider m_levelsProvider;
};

}  // namespace qorvex::host
