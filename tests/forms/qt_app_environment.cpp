// One QApplication for the whole test binary, created before the first test.
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

namespace {

class QtAppEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_forms";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // A default size that no form uses, so inherited and explicit fonts differ.
        QFont font = QApplication::font();
        font.setPointSize(13);
        QApplication::setFont(font);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
