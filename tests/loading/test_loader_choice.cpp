/*
 * Pins down how a file path is matched against a configured loader. wildcardMatch compares one
 * text with one pattern, fileMatchesLoaderFilter splits a filter into such patterns and applies
 * them to the base name, and shouldUseCustomLoader combines that answer with
 * customLoaderConfigured. The checks work on strings alone, so the paths under /d need not exist
 * on disk.
 */
#include "loading/loader_choice.h"

#include <gtest/gtest.h>

using namespace strataview::loading;

namespace {

TEST(WildcardMatch, PythonFnmatchRules) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // A ] right after the opening bracket belongs to the set, so a[]] matches a]. A set that is
    // not closed is plain text, a backslash escapes nothing, and a hyphen at the end of a set
    // stands for itself. An empty pattern matches just an empty text.
    const Case cases[] = {
        {"scan.img", "*.img", true},     {"scan.img", "*.im", false},    {"scan.img", "scan.???", true},
        {"scan.img", "scan.??", false},  {"a1.img", "a[0-9].img", true}, {"ax.img", "a[0-9].img", false},
        {"ax.img", "a[!0-9].img", true}, {"a1.img", "a[!0-9].img", false}, {"a]", "a[]]", true},
        {"a[b", "a[b", true},            {"a\\b", "a\\b", true},         {"ab", "a\\b", false},
        {"", "*", true},                 {"abc", "a*c*", true},          {"a-", "a[a-]", true},
        {"x.img", "", false},            {"", "", true},                 {"aXb", "a*b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(QString::fromLatin1(c.text), QString::fromLatin1(c.pattern)), c.match)
            << c.text << " vs " << c.pattern;
}

TEST(WildcardMatch, ManyStarsBacktrackOnlyToTheLastOne) {
    // A pattern of many stars against a long text that almost matches: a
    // matcher that tries every split of the text between the stars never
    // finishes here.
    const QString as(2000, QLatin1Char('a'));
    const QString stars = QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*b");
    EXPECT_FALSE(wildcardMatch(as, stars));
    EXPECT_TRUE(wildcardMatch(as + QLatin1Char('b'), stars));
    EXPECT_FALSE(wildcardMatch(as + QStringLiteral("bc"), stars));
    EXPECT_TRUE(wildcardMatch(as + QStringLiteral("bc"), stars + QLatin1Char('*')));
    // The first star takes x, the second y, the question mark takes the underscore and the set
    // takes d.
    EXPECT_TRUE(wildcardMatch(QStringLiteral("xabyab_cd"), QStringLiteral("*ab*ab?c[a-d]")));
    // The two ab parts cannot share the same two characters.
    EXPECT_FALSE(wildcardMatch(QStringLiteral("ab"), QStringLiteral("*ab*ab")));
    EXPECT_TRUE(wildcardMatch(QStringLiteral("scan_v1.img"), QStringLiteral("*_v[0-9]*.img")));
    EXPECT_FALSE(fileMatchesLoaderFilter(QStringLiteral("/d/") + as, QStringLiteral("*a*a*a*a*a*a*a*b")));
}

TEST(LoaderFilter, PatternsSplitOnSemicolonsAndSpaceAndIgnoreCase) {
    struct Case {
        const char* path;
        const char* filter;
        bool match;
    };
    // A filter that is blank or holds nothing but separators has no patterns and accepts the file.
    const Case cases[] = {
        {"/d/scan.img", "", true},
        {"/d/scan.img", "   ", true},
        {"/d/scan.img", ";;;", true},
        {"/d/scan.img", "*.raw;*.IMG", true},
        {"/d/SCAN.IMG", "*.img", true},
        {"/d/scan.img", "*.raw *.dat", false},
        {"/d/scan.img", "/d/*.img", false},  // only the base name is matched
        {"/data/x.img", "*data*", false},
        {"/d/p_001.img", "p_???.img; q*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileMatchesLoaderFilter(QString::fromLatin1(c.path), QString::fromLatin1(c.filter)), c.match)
            << c.path << " / " << c.filter;
}

TEST(LoaderChoice, ConfiguredOnlyWithAScriptAndAFunction) {
    EXPECT_FALSE(customLoaderConfigured(std::nullopt));
    EXPECT_FALSE(customLoaderConfigured(LoaderEntry{}));
    EXPECT_FALSE(customLoaderConfigured(LoaderEntry{"default", "", "*.img"}));
    // The script name default counts as no script, even with a function named beside it.
    EXPECT_FALSE(customLoaderConfigured(LoaderEntry{"default", "read", ""}));
    EXPECT_FALSE(customLoaderConfigured(LoaderEntry{"mine", "", ""}));
    EXPECT_TRUE(customLoaderConfigured(LoaderEntry{"mine", "read", ""}));
}

TEST(LoaderChoice, CustomLoaderNeedsAPathAndAMatchingFilter) {
    const LoaderEntry entry{"mine", "read", "*.img"};
    EXPECT_TRUE(shouldUseCustomLoader(entry, "/d/a.img"));
    EXPECT_FALSE(shouldUseCustomLoader(entry, "/d/a.tif"));
    EXPECT_FALSE(shouldUseCustomLoader(entry, QString()));
    EXPECT_FALSE(shouldUseCustomLoader(LoaderEntry{"default", "", "*.img"}, "/d/a.img"));
    // An empty filter does not restrict the files, so a .tif goes to the custom loader as well.
    EXPECT_TRUE(shouldUseCustomLoader(LoaderEntry{"mine", "read", ""}, "/d/a.tif"));
}

TEST(LoaderChoice, SettingsKeysOfTheThreeKinds) {
    EXPECT_EQ(loaderSettingsKey("oct"), "oct_loader");
    EXPECT_EQ(loaderSettingsKey("octa"), "octa_loader");
    EXPECT_EQ(loaderSettingsKey("seg"), "seg_loader");
    // Kinds are compared with case, and an unknown kind gives no key rather than an empty one.
    EXPECT_EQ(loaderSettingsKey("OCT"), std::nullopt);
    EXPECT_EQ(loaderSettingsKey("group"), std::nullopt);
}

}  // namespace
