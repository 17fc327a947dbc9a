/*
 * Checks how typed text is turned into a usable variable name. validate_variable_name trims the
 * text, replaces what a name cannot hold, avoids Python keywords and uses the fallback when
 * nothing is left; variable_name_characters only deals with the characters.
 */
#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

using qorvex::DataProcessing;

// What was typed is kept where a name can hold it; a name the check made
// comes back unchanged.
TEST(ValidateVariableName, KeepsWhatWasTypedAndFallsBackOnlyWhenNothingIsLeft) {
    // "2nd seg-data#1" gets an underscore for the space, the hyphen and the hash, and one more in
    // front of the digit. A lone "-" becomes "_" and does not trigger the fallback.
    const std::vector<std::pair<QString, QString>> cases{
        {"oct_data", "oct_data"},
        {"_x1", "_x1"},
        {"_", "_"},
        {"  scan2 ", "scan2"},
        {"Grüße", "Grüße"},
        {"match", "match"},
        {"print", "print"},
        {"", "seg"},
        {"   ", "seg"},
        {"1abc", "_1abc"},
        {"12", "_12"},
        {"my-var", "my_var"},
        {"a b", "a_b"},
        {"x.y", "x_y"},
        {"ws.oct", "ws_oct"},
        {"2nd seg-data#1", "_2nd_seg_data_1"},
        {"-", "_"},
        {"class", "class_"},
        {"None", "None_"},
        {"True", "True_"},
        {"lambda", "lambda_"},
        {"classes", "classes"},
        {QString::fromUtf8("\xF0\x9D\x91\xA5y"), QString::fromUtf8("\xF0\x9D\x91\xA5y")},  // a letter past the BMP
        {QString::fromUtf8("a\xF0\x9F\x98\x80"), "a_"},  // one "_" for a character past the BMP
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QString once = DataProcessing::validate_variable_name(text, "seg");
        EXPECT_EQ(once, expected);
        // A second pass must change nothing: "class_" is no longer a keyword and "_12" no longer
        // starts with a digit.
        EXPECT_EQ(DataProcessing::validate_variable_name(once, "seg"), once);
    }
}

TEST(VariableNameCharacters, LeavesAnEmptyTextEmptyAndKeepsTheLength) {
    EXPECT_EQ(DataProcessing::variable_name_characters(""), "");
    // The space is replaced, not trimmed, and the keyword "in" below stays as it is.
    EXPECT_EQ(DataProcessing::variable_name_characters(" a"), "_a");
    EXPECT_EQ(DataProcessing::variable_name_characters("in"), "in");
    EXPECT_EQ(DataProcessing::variable_name_characters("9"), "_9");
}
