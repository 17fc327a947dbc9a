#pragma once
// The folder the window's file dialogs open in: the last folder a file was
// loaded from or saved to, kept in the host's last-folder store under this
// extension's id.

#include <QString>

class FolderMemory {
public:
    // This window's own memory of the last folder; empty before any (and
    // after a clean-up).
    QString last_opened_dir;

    // Where the next file dialog opens.
    QString _dialog_dir() const;
    // Remembers the folder of `path` (a file that was just read or written).
    void _remember_dir(const QString& path);
};
