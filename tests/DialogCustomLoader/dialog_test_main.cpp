// Test entry for the loader dialogs: a QApplication (real widgets, offscreen
// or under Xvfb), a check after every test that the GUI thread does not hold
// the GIL (it must never, while a dialog runs), and the interpreter ended
// once all tests ran.

#include "qorvex/python/runtime.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class GilCheck : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        EXPECT_FALSE(qorvex::python::gilHeld()) << info.name() << " left the GUI thread holding the GIL";
    }
};

class InterpreterEnd : public ::testing::Environment {
    void TearDown() override { qorvex::python::finalize(); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new GilCheck);
    ::testing::AddGlobalTestEnvironment(new InterpreterEnd);
    return RUN_ALL_TESTS();
}
