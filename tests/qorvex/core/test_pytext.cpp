/*
 * Compares number and path text with what Python gives: doubles against their printed form, then
 * path splitting, base name, directory and joining.
 */
#include "qorvex/core/pytext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qorvex;

TEST(PyText, FloatsPrintAsPythonDoes) {
    // The table holds neighbours on both sides of each switch to exponent form: 0.0001 and 1e-05
    // at the small end, 9999999999999998.0 and 1e16 at the large end.
    const std::vector<std::pair<double, const char*>> cases{
        {std::nan(""), "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {0.0, "0.0"}, {-0.0, "-0.0"},
        {1e-05, "1e-05"},      {0.0001, "0.0001"}, {0.1, "0.1"},       {1.0, "1.0"},  {-2.5, "-2.5"},
        {123456.789, "123456.789"}, {1e16, "1e+16"}, {9999999999999998.0, "9999999999999998.0"},
        {1.5e300, "1.5e+300"}, {0.1 + 0.2, "0.30000000000000004"}, {1.0312, "1.0312"}, {1e100, "1e+100"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(pyFloatStr(v), QString::fromLatin1(text)) << text;
}

TEST(PyText, PathHelpersFollowPythonRules) {
    // Dots that lead the last component start no extension, so /a/.hidden has none. A dot in a
    // directory, as in /a.b/file, does not count either.
    const std::vector<std::tuple<const char*, const char*, const char*>> ext{
        {"/a/scan.foct", "/a/scan", ".foct"}, {"/a/.hidden", "/a/.hidden", ""},
        {"/a/..x.mat", "/a/..x", ".mat"},      {"/a.b/file", "/a.b/file", ""},
        {"archive.tar.gz", "archive.tar", ".gz"}, {"name.", "name", "."},
        {"", "", ""},
    };
    for (const auto& [path, root, e] : ext) {
        const auto [r, x] = splitext(QString::fromLatin1(path));
        EXPECT_EQ(r, QString::fromLatin1(root)) << path;
        EXPECT_EQ(x, QString::fromLatin1(e)) << path;
    }
    EXPECT_EQ(pyBasename("/a/b/c.mat"), "c.mat");
    EXPECT_EQ(pyBasename("/a/b/"), "");
    EXPECT_EQ(pyDirname("/a/b/c.mat"), "/a/b");
    EXPECT_EQ(pyDirname("c.mat"), "");
    EXPECT_EQ(pyDirname("/c.mat"), "/");
    EXPECT_EQ(pyJoin("/a", "b.mat"), "/a/b.mat");
    EXPECT_EQ(pyJoin("/a/", "b.mat"), "/a/b.mat");
    EXPECT_EQ(pyJoin("", "b.mat"), "b.mat");
    // An absolute second part discards the first.
    EXPECT_EQ(pyJoin("/a", "/abs"), "/abs");
}
