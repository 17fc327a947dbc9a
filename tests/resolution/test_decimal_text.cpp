// Number display, reading of typed numbers and rounding to 4 decimals.
#include "ResolutionHelper/DecimalText.h"
#include "ResolutionHelper/PyNumber.h"
#include "test_printing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using pixelscale::parseDecimal;
using pixelscale::roundTo4Decimals;

TEST(PyNumber, KeepsItsKind)
{
    EXPECT_TRUE(PyNumber(1).isInt());
    EXPECT_TRUE(PyNumber(std::int64_t{1}).isInt());
    EXPECT_TRUE(PyNumber(1.0).isFloat());
    EXPECT_NE(PyNumber(1), PyNumber(1.0)) << "1 and 1.0 show differently, so they are different values";
    EXPECT_EQ(PyNumber(6.0), PyNumber(6.0));
    EXPECT_EQ(PyNumber(7).toDouble(), 7.0);
    EXPECT_EQ(PyNumber(0.25).toDouble(), 0.25);
}

TEST(PyNumber, ShowsAsPythonRepr)
{
    const struct {
        PyNumber number;
        const char* text;
    } rows[] = {
        {PyNumber(1), "1"},
        {PyNumber(std::int64_t{-3}), "-3"},
        {PyNumber(0), "0"},
        {PyNumber(6.0), "6.0"},
        {PyNumber(1.0), "1.0"},
        {PyNumber(0.0117), "0.0117"},
        {PyNumber(1e-05), "1e-05"},
        {PyNumber(0.0001), "0.0001"},
        {PyNumber(100000.0), "100000.0"},
        {PyNumber(1e15), "1000000000000000.0"},
        {PyNumber(1e16), "1e+16"},
        {PyNumber(0.0), "0.0"},
        {PyNumber(-0.0), "-0.0"},
        {PyNumber(-0.0117), "-0.0117"},
        {PyNumber(0.1 + 0.2), "0.30000000000000004"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.number.repr(), QString::fromLatin1(row.text)) << row.text;
}

TEST(DecimalText, ReadsTheDecimalGrammar)
{
    const struct {
        const char* text;
        double value;
    } rows[] = {
        {"1", 1.0},       {"6", 6.0},      {" 1.5 ", 1.5},  {"\t6\n", 6.0},   {"1.", 1.0},
        {".5", 0.5},      {"+3", 3.0},     {"-2e3", -2000}, {"1E+2", 100.0},  {"2.5e-3", 0.0025},
        {"007", 7.0},     {"-0", -0.0},    {"1e-400", 0.0}, {"0.0117", 0.0117},
    };
    for (const auto& row : rows) {
        const auto value = parseDecimal(QString::fromLatin1(row.text));
        ASSERT_TRUE(value.has_value()) << row.text;
        EXPECT_EQ(*value, row.value) << row.text;
        EXPECT_EQ(std::signbit(*value), std::signbit(row.value)) << row.text;
    }
}

TEST(DecimalText, RefusesEverythingElse)
{
    // "1e400" would be infinite: refused rather than stored as a resolution.
    for (const char* text : {"", " ", "-", "+", ".", "-.", "1e", "1e+", "e5", "1,5", "nan", "inf", "-inf",
                             "1_0", "0x10", "1 2", "..5", "1.2.3", "1e400", "abc", "1e5.5", "++1"})
        EXPECT_FALSE(parseDecimal(QString::fromLatin1(text)).has_value()) << '"' << text << '"';
}

TEST(DecimalText, RoundsCorrectlyToFourDecimals)
{
    // Each row: the exact binary value decides; naive x*1e4 rounding gets several of them wrong.
    const struct {
        double x;
        double rounded;
    } rows[] = {
        {1.03125, 1.0312},      // exact tie: to the even digit
        {0.09375, 0.0938},      // exact tie: to the even digit
        {0.03125, 0.0312},      // exact tie: to the even digit
        {0.00035, 0.0003},      // just below the half
        {2.00005, 2.0},         // just below the half
        {0.00015, 0.0001},      // just below the half
        {6.0 / 512, 0.0117},
        {3.0 / 1024, 0.0029},
        {0.01 / 512, 0.0},
        {-6.0 / 512, -0.0117},
        {12345.67895, 12345.6789},
        {1e20 / 3, 1e20 / 3},
        {0.25, 0.25},
    };
    for (const auto& row : rows)
        EXPECT_EQ(roundTo4Decimals(row.x), row.rounded) << PyNumber(row.x).repr().toStdString();

    EXPECT_EQ(PyNumber(roundTo4Decimals(-0.00001)).repr(), QStringLiteral("-0.0"));
}
