#include "qorvex/utils/utilsDataProcessing.h"

#include <gtest/gtest.h>

using qorvex::DataProcessing;

TEST(ValidateVariableName, KeepsIdentifiersAndFallsBackOtherwise) {
    const std::vector<std::pair<QString, QString>> cases{
        {"oct_data", "oct_data"},   {"_x1", "_x1"},         {"_", "_"},
        {"  scan2 ", "scan2"},      {"Grüße", "Grüße"},     {"match", "match"},
        {"print", "print"},         {"", "seg"},            {"   ", "seg"},
        {"1abc", "seg"},            {"my-var", "seg"},      {"a b", "seg"},
        {"x.y", "seg"},             {"class", "seg"},       {"None", "seg"},
        {"True", "seg"},            {"lambda", "seg"},      {"ws.oct", "seg"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QString once = DataProcessing::validate_variable_name(text, "seg");
        EXPECT_EQ(once, expected);
        EXPECT_EQ(DataProcessing::validate_variable_name(once, "seg"), once);
    }
}
