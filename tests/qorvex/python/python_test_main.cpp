// Test entry for suites that use the embedded interpreter: a QCoreApplication
// for event loops, a check after every test that the test's thread does not
// hold the GIL, and a clean end of the interpreter when all tests ran (which
// also hangs, and so fails, if any other thread still held the GIL).

#include "python_test_support.h"

#include "qorvex/python/runtime.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

bool g_startedBeforeTests = true;

class GilCheck : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        EXPECT_FALSE(qorvex::python::gilHeld()) << info.name() << " left its thread holding the GIL";
    }
};

class InterpreterEnd : public ::testing::Environment {
    void TearDown() override { qorvex::python::finalize(); }
};

}  // namespace

namespace pytest {
bool interpreterStartedBeforeTests() { return g_startedBeforeTests; }
}  // namespace pytest

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    g_startedBeforeTests = qorvex::python::isStarted();
    ::testing::UnitTest::GetInstance()->listeners().Append(new GilCheck);
    ::testing::AddGlobalTestEnvironment(new InterpreterEnd);
    return RUN_ALL_TESTS();
}
