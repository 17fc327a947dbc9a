#pragma once
// Partner-file completion of the OCT path field: the OCTA file named by the
// OCT-to-OCTA suffix pairs of settings.ini, and the newest segmentation file
// with the OCT file's name and a segmentation suffix.
//
// Suffixes are literal texts compared with the path's own letters (the
// lists are lower-case, the path keeps the user's case); a suffix counts as
// the path's ending only when the path ends with it. A file is never its own
// partner or segmentation.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace strataview::loading {

using SuffixPairs = std::vector<std::pair<QString, QString>>;

// Both fields take these texts: a field whose file has no partner on disk
// is emptied, so that it never names the partner of an earlier OCT file.
struct PartnerFiles {
    QString octa;
    QString seg;
};

// The path with every double quote removed.
QString withoutQuotes(const QString& text);

// The longest OCT suffix occurring anywhere in `path` (first among equally
// long ones), or an empty text.
QString matchedOctSuffix(const QString& path, const SuffixPairs& pairs);

// The partners of an existing OCT file at `path`.
PartnerFiles completePartnerFiles(const QString& path, const SuffixPairs& pairs, const QStringList& segSuffixes);

}  // namespace strataview::loading
