// The interpreter's start, its settings and the GIL discipline.

#include "python_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>

namespace py = pybind11;
using namespace qorvex;

// The flag was taken in main before any test ran, so this check does not depend on the order of
// the tests. Starting the interpreter must also leave the GIL free, or other threads could never
// take it.
TEST(PythonRuntime, StartsOnlyWhenFirstUsed) {
    EXPECT_FALSE(pytest::interpreterStartedBeforeTests());
    python::ensureStarted();
    EXPECT_TRUE(python::isStarted());
    EXPECT_FALSE(python::gilHeld());
}

TEST(PythonRuntime, SysPathHoldsNothingOfTheWorkingOrProgramFolder) {
    python::GilLock gil;
    const auto path = py::module_::import("sys").attr("path").cast<std::vector<std::string>>();
    const std::string cwd = QDir::currentPath().toStdString();
    for (const auto& entry : path) {
        // Python reads an empty entry in sys.path as the current folder.
        EXPECT_FALSE(entry.empty());
        EXPECT_NE(entry, ".");
        EXPECT_NE(entry, cwd);
    }
}

TEST(PythonRuntime, ModulesInTheWorkingFolderAreNotImported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile probe(dir.filePath("qorvex_shadow_probe.py"));
    ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
    probe.write("VALUE = 1\n");
    // Closing writes the buffered text to disk, so the import would find a complete module if it
    // looked here.
    probe.close();
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back before the final
    // expectation and before the temporary folder is deleted.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    bool imported = false;
    {
        python::GilLock gil;
        try {
            py::module_::import("qorvex_shadow_probe");
            imported = true;
        } catch (py::error_already_set& e) {
            EXPECT_TRUE(e.matches(PyExc_ModuleNotFoundError));
        }
    }
    QDir::setCurrent(before);
    EXPECT_FALSE(imported);
}

TEST(PythonRuntime, WritesNoBytecodeAndInstallsNoSignalHandler) {
    {
        python::GilLock gil;
        EXPECT_TRUE(py::module_::import("sys").attr("dont_write_bytecode").cast<bool>());
        // Loaded before the check so that a handler installed by this import would be seen too.
        py::module_::import("signal");
    }
    struct sigaction current {};
    // With a null new action, sigaction only reports the current one and changes nothing.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(PythonRuntime, UsesTheInterpreterItWasBuiltWith) {
    python::GilLock gil;
    const auto executable = py::module_::import("sys").attr("executable").cast<std::string>();
    // Canonical paths resolve symbolic links, so python3 and the file it links to count as the
    // same program.
    EXPECT_EQ(QFileInfo(QString::fromStdString(executable)).canonicalFilePath(),
              QFileInfo(QStringLiteral("/usr/bin/python3")).canonicalFilePath());
    EXPECT_NO_THROW(py::module_::import("numpy"));
}

TEST(PythonRuntime, HandlesAreReleasedOnAnyThreadWithoutTheGil) {
    PyHandle handle, deleted;
    {
        python::GilLock gil;
        const py::dict scope = pytest::run(
            "def make():\n"
            "    deleted = []\n"
            "    class Probe:\n"
            "        def __del__(self):\n"
            "            deleted.append(True)\n"
            "    return Probe(), deleted\n"
            "probe, deleted = make()\n");
        deleted = python::share(scope["deleted"].ptr());
        handle = python::share(scope["probe"].ptr());
        // Drops the scope's own references, so that the handle holds the last one to the probe.
        // Otherwise the reset below would not run __del__.
        scope.attr("clear")();
    }
    std::thread([h = std::move(handle)]() mutable {
        EXPECT_FALSE(python::gilHeld());
        h.reset();
        EXPECT_FALSE(python::gilHeld());
    }).join();
    python::GilLock gil;
    // One entry shows that the finalizer ran exactly once, during the reset on the other thread.
    EXPECT_EQ(py::len(py::handle(deleted.get())), 1u);
}

TEST(PythonRuntime, GilReleaseLetsAnotherThreadIn) {
    python::GilLock gil;
    int ran = 0;
    {
        // Without this release, join would wait for a thread that is itself waiting for the GIL,
        // and the test would hang.
        python::GilRelease release;
        std::thread([&] {
            python::GilLock inner;
            ran = py::eval("6 * 7").cast<int>();
        }).join();
    }
    EXPECT_EQ(ran, 42);
}
