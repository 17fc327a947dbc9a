// Operations whose behaviour arrives with panel hosting, view transforms,
// frame browsing, workspace exchange, saving, loading and drag and drop.
// Until then they leave the window unchanged.

#include "StrataView.h"

#include <QCloseEvent>
#include <QProgressDialog>


void StrataView::on_OCTFile_dragEnterEvent(QDragEnterEvent*) {}
void StrataView::on_OCTFile_dragLeaveEvent(QDragLeaveEvent*) {}
void StrataView::on_OCTFile_dropEvent(QDropEvent*) {}
void StrataView::on_OCTAFile_dragEnterEvent(QDragEnterEvent*) {}
void StrataView::on_OCTAFile_dragLeaveEvent(QDragLeaveEvent*) {}
void StrataView::on_OCTAFile_dropEvent(QDropEvent*) {}
void StrataView::on_SegFile_dragEnterEvent(QDragEnterEvent*) {}
void StrataView::on_SegFile_dragLeaveEvent(QDragLeaveEvent*) {}
void StrataView::on_SegFile_dropEvent(QDropEvent*) {}
void StrataView::on_loadData_dragEnterEvent(QDragEnterEvent*) {}
void StrataView::on_loadData_dragLeaveEvent(QDragLeaveEvent*) {}
void StrataView::on_loadData_dropEvent(QDropEvent*) {}


void StrataView::dragEnterEvent(QDragEnterEvent*) {}
void StrataView::dragMoveEvent(QDragMoveEvent*) {}
void StrataView::dragLeaveEvent(QDragLeaveEvent*) {}
void StrataView::dropEvent(QDropEvent*) {}
