#include "loading/loader_choice.h"


#include <QRegularExpression>

namespace strataview::loading {

std::optional<QString> loaderSettingsKey(const QString& kind) {
    if (kind == QLatin1String("oct")) return QStringLiteral("oct_loader");
    if (kind == QLatin1String("octa")) return QStringLiteral("octa_loader");
    if (kind == QLatin1String("seg")) return QStringLiteral("seg_loader");
    return std::nullopt;
}

bool customLoaderConfigured(const std::optional<LoaderEntry>& entry) {
    return entry && !entry->module.isEmpty() && entry->module != QLatin1String("default") && !entry->function.isEmpty();
}

namespace {

// Matches the set starting at pattern[i] (just past "[") against c. Returns
// the index past the closing "]", or -1 when the set has no closing "]"
// (the "[" is then literal).
qsizetype matchSet(const QString& p, qsizetype i, QChar c, bool& matched) {
    qsizetype j = i;
    bool negate = false;
    if (j < p.size() && p[j] == u'!') {
        negate = true;
        ++j;
    }
    const qsizetype first = j;
    bool hit = false;
    while (j < p.size() && (p[j] != u']' || j == first)) {
        if (j + 2 < p.size() && p[j + 1] == u'-' && p[j + 2] != u']') {
            if (p[j] <= c && c <= p[j + 2]) hit = true;
            j += 3;
        } else {
            if (p[j] == c) hit = true;
            ++j;
        }
    }
    if (j >= p.size()) return -1;
    matched = hit != negate;
    return j + 1;
}

bool matchFrom(const QString& s, qsizetype si, const QString& p, qsizetype pi) {
    while (pi < p.size()) {
        const QChar pc = p[pi];
        if (pc == u'*') {
            while (pi < p.size() && p[pi] == u'*') ++pi;
            if (pi == p.size()) return true;
            for (qsizetype k = si; k <= s.size(); ++k)
                if (matchFrom(s, k, p, pi)) return true;
            return false;
        }
        if (si >= s.size()) return false;
        if (pc == u'?') {
            ++si;
            ++pi;
            continue;
        }
        if (pc == u'[') {
            bool matched = false;
            const qsizetype next = matchSet(p, pi + 1, s[si], matched);
            if (next >= 0) {
                if (!matched) return false;
                ++si;
                pi = next;
                continue;
            }
        }
        if (s[si] != pc) return false;
        ++si;
        ++pi;
    }
    return si == s.size();
}

}  // namespace

bool wildcardMatch(const QString& text, const QString& pattern) { return matchFrom(text, 0, pattern, 0); }

bool fileMatchesLoaderFilter(const QString& path, const QString& filter) {
    static const QRegularExpression separators(QStringLiteral("\\s+"));
    QString text = filter;
    text.replace(u';', u' ');
    const QStringList patterns = text.split(separators, Qt::SkipEmptyParts);
    if (patterns.isEmpty()) return true;
    const QString name = path.mid(path.lastIndexOf(u'/') + 1).toLower();
    for (const QString& pattern : patterns)
        if (wildcardMatch(name, pattern.toLower())) return true;
    return false;
}

bool shouldUseCustomLoader(const std::optional<LoaderEntry>& entry, const QString& path) {
    if (path.isEmpty() || !customLoaderConfigured(entry)) return false;
    return fileMatchesLoaderFilter(path, entry->filter);
}

}  // namespace strataview::loading
