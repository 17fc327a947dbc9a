/*
 * Looks up and records the dialogs' folder under APP_ID; an empty answer from remember_file leaves
 * last_opened_dir unchanged.
 */
#include "window/FolderMemory.h"

#include "window/FileKinds.h"

#include "qorvex/utils/last_folder.h"

QString FolderMemory::_dialog_dir() const { return qorvex::last_folder(APP_ID, last_opened_dir); }

void FolderMemory::_remember_dir(const QString& path) {
    const QString folder = qorvex::remember_file(APP_ID, path);
    if (!folder.isEmpty()) last_opened_dir = folder;
}
