#pragma once
// Paths for user-authored custom data loader scripts.
//
// Loader scripts are Python files with the suffix ".py" directly in the
// folder home/.qorvex/customDataLoader; a script's stem is its module name.
// Scripts written in the code editor are named by sanitize_loader_name; new
// scripts start from DEFAULT_LOADER_TEMPLATE. Nothing here keeps state.

#include "qorvex/core/errors.h"

#include <QString>
#include <QStringList>

namespace script_home {

// The loader folder could not be found or made; the text says why.
class LoaderDirError : public qorvex::HostError {
public:
    using qorvex::HostError::HostError;
};

// The loader script folder, made (with every missing parent) when missing;
// the folders made here are the owner's alone (0700). Every call gives the
// same path. The home folder is $HOME, else the account's home in the
// password database. Throws LoaderDirError, whose text says how to mend it,
// when ".qorvex" or "customDataLoader" is a symbolic link, belongs to
// another user or is writable by group or others: nothing is run from such
// a folder.
QString get_custom_data_loader_dir();

// Refuses to run the loader script at `path` (it exists) unless its folder
// passes the loader folder's checks (for a script in the loader folder,
// ".qorvex" too, as get_custom_data_loader_dir checks them) and the file
// itself is a regular file, no symbolic link, the user's own and writable
// by no one else. Throws LoaderDirError, whose text says how to mend it.
// Made before every import and every call: what was trusted when a loader
// was assigned may have changed since.
void check_loader_script(const QString& path);

// A module name from a name typed by the user: "" gives "x"; every
// character that is not a word character (Unicode letters and digits and
// "_", as Python's re "\W" tells them) becomes one "_"; a leading Unicode
// digit gets "x" in front; a Python keyword gets "_" appended. No trimming,
// no change of case, no length limit.
QString sanitize_loader_name(const QString& name);

// Python 3.11's reserved words (soft keywords such as "match" excluded).
const QStringList& python_keywords();

// The text a new script starts with: 33 lines, each ending in a line feed.
inline constexpr char DEFAULT_LOADER_TEMPLATE[] = R"TEMPLATE("""Custom data loader for StrataView.

Instructions:
1. Change the Save name field above if you want a different file name.
2. Edit the demo functions below for your file formats.
3. Click Test to verify the script, then OK to save and apply it.

Assign loaders in Load Data Settings:
  OCT >>          -> load_oct
  OCTA >>         -> load_octa
  Seg >>          -> load_segmentation

Return types:
  OCT / OCTA: numpy array with shape (frames, rows, cols), or None on failure.
  Segmentation: curve dict with keys such as permute, flip, volume_size, curve.
"""

def load_oct(file_path):
    """Demo OCT loader"""

    return None


def load_octa(file_path):
    """Demo OCTA loader"""

    return None


def load_segmentation(file_path):
    """Demo segmentation loader"""

    return None
)TEMPLATE";

}  // namespace script_home
