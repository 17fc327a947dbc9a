#pragma once
// --open: fills the extension window's File tab with the paths given on the
// command line and presses Load Data, the way a user would.

#include <QString>

class QWidget;

struct OpenRequest {
    QString oct;
    QString octa;  // empty: whatever the OCT field's completion proposes
    QString seg;   // empty: whatever the OCT field's completion proposes
};

// Shows the File tab, types each given path into its field (the OCT path
// first, so that the window's partner completion runs as for a typed path)
// and clicks Load Data. Returns an error text when the window has no such
// fields, else an empty text.
QString openInFileTab(QWidget* window, const OpenRequest& request);
