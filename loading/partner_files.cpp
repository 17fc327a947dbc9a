/*
 * Finds the files that belong to an OCT file by swapping name endings and checking the disk.
 * completePartnerFiles settles the OCTA partner first, because the suffix that succeeds there also
 * decides the stem for the segmentation names. No state is kept between calls.
 */
#include "loading/partner_files.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace strataview::loading {

namespace {
bool isRegularFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }
}  // namespace

QString withoutQuotes(const QString& text) {
    QString out = text;
    out.remove(u'"');
    return out;
}

QString matchedOctSuffix(const QString& path, const SuffixPairs& pairs) {
    QString best;
    for (const auto& [oct, octa] : pairs)
        if (!oct.isEmpty() && oct.size() > best.size() && path.contains(oct, Qt::CaseSensitive)) best = oct;
    return best;
}

PartnerFiles completePartnerFiles(const QString& path, const SuffixPairs& pairs, const QStringList& segSuffixes) {
    PartnerFiles out;
    QString matched = matchedOctSuffix(path, pairs);
    // List order decides here, not length: the first pair whose OCTA file exists wins and replaces
    // the longest match found above.
    for (const auto& [oct, octa] : pairs) {
        if (oct.isEmpty() || !path.endsWith(oct, Qt::CaseSensitive)) continue;
        const QString candidate = path.chopped(oct.size()) + octa;
        if (candidate != path && isRegularFile(candidate)) {
            matched = oct;
            out.octa = candidate;
            break;
        }
    }
    // A matched suffix that is not the path's ending (only in a folder
    // name, say) counts as no match: the segmentation suffix is appended.
    const QString stem =
        !matched.isEmpty() && path.endsWith(matched, Qt::CaseSensitive) ? path.chopped(matched.size()) : path;
    struct Candidate {
        QString path;
        QDateTime modified;
    };
    std::vector<Candidate> found;
    for (const QString& suffix : segSuffixes) {
        // For "a_oct.tif" with "_oct.tif" matched, "_seg.json" gives "a_seg.json"; without a match
        // it gives "a_oct.tif_seg.json".
        const QString candidate = stem + suffix;
        if (candidate == path || !isRegularFile(candidate)) continue;
        if (std::any_of(found.begin(), found.end(), [&](const Candidate& c) { return c.path == candidate; })) continue;
        found.push_back({candidate, QFileInfo(candidate).lastModified()});
    }
    // Newest first; the stable sort lets the earlier suffix in the list win when times are equal.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    if (!found.empty()) out.seg = found.front().path;
    return out;
}

}  // namespace strataview::loading
