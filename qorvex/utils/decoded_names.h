#pragma once
// File names that are not valid UTF-8 reach the window decoded, each bad
// byte turned into U+FFFD: such a path text no longer names the file it
// came from.

#include <QString>

namespace qorvex::fileio {

// True when the folder of `path` holds an entry whose name is not valid
// UTF-8 and reads as the name of `path` once decoded: the file is there,
// but no path text can reach it.
bool nameLostInDecoding(const QString& path);

}  // namespace qorvex::fileio
