// What a loader script does to its process stays there: exits, crashes,
// endless loops and memory without end are that script's failure, and the
// next import or call works.

#include "loader_folder_fixture.h"

#include "utils/script_catalog_call.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace script_catalog;

namespace {

constexpr char kGood[] = "def load_oct(path):\n    return None\n";

struct ProcessCase {
    const char* name;
    const char* code;
    const char* ending;  // what the message ends with
};

std::string caseName(const ::testing::TestParamInfo<ProcessCase>& info) { return info.param.name; }

class LoaderProcess : public LoaderFolderTest {
protected:
    LoaderFunction imported(const QByteArray& code, const QString& script = QStringLiteral("loader")) {
        const auto result = load_loader_functions_from_path(writeScript(script + QStringLiteral(".py"), code));
        if (result.message) ADD_FAILURE() << result.message->toStdString();
        return find_loader_function(result.functions, script, QStringLiteral("load_oct"))
            .value_or(LoaderFunction{script, QStringLiteral("load_oct"), {}});
    }
    void expectAGoodLoaderStillWorks() {
        EXPECT_TRUE(call_loader_function(imported(kGood, QStringLiteral("good")), QStringLiteral("f")).isNull());
    }
};

class FailingCalls : public LoaderProcess, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(FailingCalls, FailThatCallOnly) {
    const LoaderFunction fn = imported(GetParam().code);
    QString message;
    try {
        call_volume_loader(fn, QStringLiteral("f"));
        ADD_FAILURE() << "no error";
    } catch (const LoaderCallError& e) {
        message = e.message();
    }
    // (A MemoryError raised in the function puts its own line first.)
    EXPECT_TRUE(message.contains(QStringLiteral("Loader function 'loader.load_oct' failed on 'f':\n"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(GetParam().ending))) << message.toStdString();
    expectAGoodLoaderStillWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingCalls,
    ::testing::Values(
        ProcessCase{"exit", "import os\ndef load_oct(path):\n    os._exit(1)\n", "\nThe loader process exited with status 1"},
        ProcessCase{"segfault", "import ctypes\ndef load_oct(path):\n    ctypes.string_at(0)\n",
                    "\nThe loader process crashed: Segmentation fault (signal 11)"},
        ProcessCase{"closed_channel", "import os, time\ndef load_oct(path):\n    os.close(3)\n    time.sleep(30)\n",
                    "\nThe loader process closed its connection"},
        // Untouched gigabytes: only the address-space limit stops this one.
        ProcessCase{"memory_hog",
                    "import numpy as np\ndef load_oct(path):\n    hog = []\n    while True:\n"
                    "        hog.append(np.zeros(1 << 30, np.uint8))\n",
                    "\nnumpy.core._exceptions._ArrayMemoryError: Unable to allocate 1.00 GiB"}),
    caseName);

class FailingImports : public LoaderProcess, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(FailingImports, FailThatScriptOnly) {
    const QString path = writeScript(QStringLiteral("bad.py"), GetParam().code);
    const ImportResult result = load_loader_functions_from_path(path);
    ASSERT_TRUE(result.message);
    EXPECT_TRUE(result.functions.empty());
    EXPECT_EQ(*result.message, QStringLiteral("Failed to import loader:\n") + QString::fromUtf8(GetParam().ending));
    expectAGoodLoaderStillWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingImports,
    ::testing::Values(ProcessCase{"exit", "import os\nos._exit(3)\ndef load_oct(path): pass\n",
                                  "The loader process importing 'bad.py' exited with status 3"},
                      ProcessCase{"segfault", "import ctypes\nctypes.string_at(0)\ndef load_oct(path): pass\n",
                                  "The loader process importing 'bad.py' crashed: Segmentation fault (signal 11)"},
                      ProcessCase{"endless_loop", "while True:\n    pass\ndef load_oct(path): pass\n",
                                  "'bad.py' did not finish importing in 5 s"}),
    caseName);

TEST_F(LoaderProcess, AStopEndsALoopingLoaderAtOnce) {
    const LoaderFunction fn = imported("def load_oct(path, progress_callback=None):\n"
                                       "    progress_callback(5, 'looping')\n"
                                       "    while True:\n"
                                       "        pass\n");
    std::vector<std::pair<int, QString>> seen;
    QElapsedTimer looping, sinceStop;
    try {
        call_volume_loader(
            fn, QStringLiteral("f"),
            [&](int percent, const QString& text) {
                seen.emplace_back(percent, text);
                if (text == QLatin1String("looping")) looping.start();
            },
            [&] {
                // Stopped well inside the loop, after a sign of life.
                if (!looping.isValid() || looping.elapsed() < 1500) return false;
                if (!sinceStop.isValid()) sinceStop.start();
                return true;
            });
        ADD_FAILURE() << "no stop";
    } catch (const LoaderStopped&) {
    }
    ASSERT_TRUE(sinceStop.isValid());
    EXPECT_LT(sinceStop.elapsed(), 2000);
    // The loader's own report, then signs of life at its percentage.
    const auto own = std::find(seen.begin(), seen.end(), std::make_pair(5, QStringLiteral("looping")));
    ASSERT_NE(own, seen.end());
    ASSERT_NE(std::next(own), seen.end());
    EXPECT_EQ(std::next(own)->first, 5);
    EXPECT_TRUE(std::next(own)->second.startsWith(QStringLiteral("loader.load_oct is running ("))) << std::next(own)->second.toStdString();
    expectAGoodLoaderStillWorks();
}

}  // namespace
