#pragma once
// This extension's file kinds: the host's image bundles and the save dialog's
// choices, and the id its bundles and its last-folder memory go by.

#include <QString>
#include <QStringList>

// File-name suffixes of the host's image bundles; the first is the default.
inline const QStringList QVDIMAGE_EXTENSIONS{".qvdimage", ".qvdimg", ".qi"};
inline const QString QVDIMAGE_FILE_FILTER = QStringLiteral("QvdImage Files (*.qvdimage *.qvdimg *.qi)");
inline const QString SAVE_FILE_FILTER =
    QStringLiteral("QVD Files (*.qvd);;MAT Files (*.mat);;") + QVDIMAGE_FILE_FILTER + QStringLiteral(";;All Files (*)");
// This extension's key in the last-folder store and the writer id of its bundles.
inline const QString APP_ID = QStringLiteral("qorvex-ext-strataview");
