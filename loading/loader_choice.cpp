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

// Matches one character of the pattern at pattern[pi] ("?", a set, or a
// literal) against c; `next` is set past it.
bool matchOne(const QString& p, qsizetype pi, QChar c, qsizetype& next) {
    if (p[pi] == u'?') {
        next = pi + 1;
        return true;
    }
    if (p[pi] == u'[') {
        bool matched = false;
        const qsizetype end = matchSet(p, pi + 1, c, matched);
        if (end >= 0) {
            next = end;
            return matched;
        }
    }
    next = pi + 1;
    return p[pi] == c;
}

// Greedy match that, on a mismatch, lets only the last "*" seen take one
// more character: the parts between stars are each matched at their
// leftmost place, which is enough, so the work is bounded by
// text length x pattern length.
bool matchWhole(const QString& s, const QString& p) {
    qsizetype si = 0, pi = 0;
    qsizetype starPattern = -1, starText = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == u'*') {
            starPattern = ++pi;
            starText = si;
            continue;
        }
        qsizetype next = 0;
        if (pi < p.size() && matchOne(p, pi, s[si], next)) {
            ++si;
            pi = next;
            continue;
        }
        if (starPattern < 0) return false;
        pi = starPattern;
        si = ++starText;
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size();
}

}  // namespace

bool wildcardMatch(const QString& text, const QString& pattern) { return matchWhole(text, pattern); }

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
