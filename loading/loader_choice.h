#pragma once
// Which reader a file of a data kind gets: a loader function from the user's
// loader scripts when one is assigned to the kind and its filter accepts the
// file's name, else the built-in reader.

#include <QString>

#include <optional>

namespace strataview::loading {

// The settings of one data kind ("oct", "octa", "seg") as the load-data
// settings dialog makes them.
struct LoaderEntry {
    QString module;    // loader script, "default" for the built-in reader
    QString function;  // function of that script, empty with "default"
    QString filter;    // wildcard patterns, empty for every file
};

// The key of a data kind in the loader settings ("oct" -> "oct_loader"), or
// none for another kind.
std::optional<QString> loaderSettingsKey(const QString& kind);

// True when the entry names a script other than "default" and a function.
bool customLoaderConfigured(const std::optional<LoaderEntry>& entry);

// Shell wildcard match over the whole text with Python fnmatch's rules,
// case-sensitive: "*" any run, "?" one character, "[set]", "[!set]" and
// ranges inside sets; a "[" without its "]" and a backslash are literal.
// Its work is bounded by the text's length times the pattern's, whatever
// the stars.
bool wildcardMatch(const QString& text, const QString& pattern);

// The filter test: ";" and white space separate patterns; without a pattern
// every file matches; else the lower-cased base name of `path` must match
// one lower-cased pattern.
bool fileMatchesLoaderFilter(const QString& path, const QString& filter);

// True when a configured custom loader applies to `path` (non-empty).
bool shouldUseCustomLoader(const std::optional<LoaderEntry>& entry, const QString& path);

}  // namespace strataview::loading
