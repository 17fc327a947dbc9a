// What a loader script does to its process stays there: exits, crashes,
// endless loops and memory without end are that script's failure, and the
// next import or call works.

#include "loader_folder_fixture.h"

#include "utils/script_catalog_call.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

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
        // The window ends a process that breaks the protocol: no crash.
        ProcessCase{"oversized_frame",
                    "import os, struct, time\ndef load_oct(path):\n    os.write(3, struct.pack('<I', 1 << 30))\n"
                    "    time.sleep(30)\n",
                    "\nThe loader process sent a frame that is too long (was ended by the window)"},
        // Killed by the first note that the window took a part of its result.
        ProcessCase{"killed_while_sending",
                    "import numpy as np, os, signal, __main__\n"
                    "def die(request):\n    os.kill(os.getpid(), signal.SIGKILL)\n"
                    "def load_oct(path):\n    __main__.release = die\n    return np.ones((256, 1024, 1024), np.uint8)\n",
                    "\nThe loader process ended (killed, signal 9 — perhaps for want of memory) while sending its result"},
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

// True once the process `pid` has ended (gone, or a zombie nobody reaped).
bool ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// The process ids a script wrote, one a file, into `folder`.
std::vector<pid_t> pidsIn(const QString& folder) {
    std::vector<pid_t> pids;
    for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.pid")}, QDir::Files)) {
        QFile in(file.filePath());
        in.open(QIODevice::ReadOnly);
        pids.push_back(static_cast<pid_t>(in.readAll().trimmed().toInt()));
    }
    return pids;
}

// Waits up to `ms` for every process in `pids` to end.
bool allEnd(const std::vector<pid_t>& pids, int ms = 2000) {
    QElapsedTimer clock;
    clock.start();
    while (!std::all_of(pids.begin(), pids.end(), ended)) {
        if (clock.elapsed() > ms) return false;
        QThread::msleep(10);
    }
    return true;
}

TEST_F(LoaderProcess, ALoaderThatExitsWhileItsChildHoldsTheChannelFailsAtOnce) {
    const QString pids = QDir(home()).filePath(QStringLiteral("pids"));
    QDir().mkpath(pids);
    const LoaderFunction fn = imported("import os, subprocess\n"
                                       "def load_oct(path):\n"
                                       "    child = subprocess.Popen(['sleep', '60'], pass_fds=(3,))\n"
                                       "    with open(os.path.join(path, 'child.pid'), 'w') as f:\n"
                                       "        f.write(str(child.pid))\n"
                                       "    os._exit(1)\n");
    QElapsedTimer clock;
    clock.start();
    QString message;
    try {
        // A stop after 10 s ends a call that waits for the channel alone.
        call_volume_loader(fn, pids, {}, [&] { return clock.elapsed() > 10000; });
        ADD_FAILURE() << "no error";
    } catch (const LoaderCallError& e) {
        message = e.message();
    } catch (const LoaderStopped&) {
        ADD_FAILURE() << "the call ran on until it was stopped";
    }
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(message, QStringLiteral("Loader function 'loader.load_oct' failed on '%1':\n"
                                      "The loader process exited with status 1").arg(pids));
    ASSERT_EQ(pidsIn(pids).size(), 1u);
    EXPECT_TRUE(allEnd(pidsIn(pids)));
    expectAGoodLoaderStillWorks();
}

// True once the process `pid` is gone, reaped by its parent.
bool gone(pid_t pid) { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

// The script text of a helper that starts `command` in the background
// through a shell and writes its pid into <folder>/<name>.pid.
QByteArray starter(const QString& folder) {
    return QStringLiteral("import os, subprocess\n"
                          "def start(name, command):\n"
                          "    subprocess.run(['sh', '-c', command + ' & echo $! > \"$0\"',\n"
                          "                    os.path.join('%1', name + '.pid')], check=True)\n")
        .arg(folder)
        .toUtf8();
}

struct Ending {
    const char* name;
    const char* code;  // how the loader ends, after it started its processes
};

class EndingLoaders : public LoaderProcess, public ::testing::WithParamInterface<Ending> {};

// However a loader ends, what it started ends with it, even in a session
// of its own.
TEST_P(EndingLoaders, TakeWhatTheyStartedWithThem) {
    const QString pids = QDir(home()).filePath(QStringLiteral("pids"));
    QDir().mkpath(pids);
    const LoaderFunction fn = imported(starter(pids) + "import ctypes, signal\n"
                                       "def load_oct(path):\n"
                                       "    start('child', 'sleep 300')\n"
                                       "    start('session', 'setsid sleep 300')\n    " +
                                       QByteArray(GetParam().code) + "\n");
    EXPECT_THROW(call_volume_loader(fn, QStringLiteral("f")), LoaderCallError);
    ASSERT_EQ(pidsIn(pids).size(), 2u);
    EXPECT_TRUE(allEnd(pidsIn(pids)));
    // An import that ends its process the same way.
    QDir(pids).removeRecursively();
    QDir().mkpath(pids);
    const ImportResult failed = load_loader_functions_from_path(writeScript(
        QStringLiteral("ending.py"), starter(pids) + "import ctypes, os, signal\nstart('child', 'sleep 300')\n"
                                                     "start('session', 'setsid sleep 300')\n" +
                                         QByteArray(GetParam().code) + "\ndef load_oct(p): pass\n"));
    EXPECT_TRUE(failed.message);
    ASSERT_EQ(pidsIn(pids).size(), 2u);
    EXPECT_TRUE(allEnd(pidsIn(pids)));
    expectAGoodLoaderStillWorks();
}

INSTANTIATE_TEST_SUITE_P(Table, EndingLoaders,
                         ::testing::Values(Ending{"exit", "os._exit(1)"}, Ending{"crash", "ctypes.string_at(0)"},
                                           Ending{"killed", "os.kill(os.getpid(), signal.SIGKILL)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What an import started and the window ended is reaped at once, not left
// as a zombie of the loader process.
TEST_F(LoaderProcess, WhatAnImportStartedIsReapedWhenItEnds) {
    const QString pids = QDir(home()).filePath(QStringLiteral("pids"));
    QDir().mkpath(pids);
    imported(QStringLiteral("import os, subprocess\n"
                            "for name in ('a', 'b'):\n"
                            "    child = subprocess.Popen(['sleep', '300'])\n"
                            "    with open(os.path.join('%1', name + '.pid'), 'w') as f:\n"
                            "        f.write(str(child.pid))\n"
                            "def load_oct(path):\n    return None\n")
                 .arg(pids)
                 .toUtf8());
    const std::vector<pid_t> started = pidsIn(pids);
    ASSERT_EQ(started.size(), 2u);
    QElapsedTimer clock;
    clock.start();
    while (!std::all_of(started.begin(), started.end(), gone) && clock.elapsed() < 3000) QThread::msleep(10);
    for (pid_t pid : started) EXPECT_TRUE(gone(pid)) << pid << (ended(pid) ? " is a zombie" : " runs");
}

// A script that forks as it is imported: the fork runs on through the
// import ahead of the loader, but the window hears the loader alone, reply
// by reply.
TEST_F(LoaderProcess, AForkAtImportNeitherAnswersNorTakesRequests) {
    for (int round = 0; round < 5; ++round) {
        const ImportResult forking = load_loader_functions_from_path(
            writeScript(QStringLiteral("forking.py"), QStringLiteral("# round %1\nimport numpy as np, os, time\n"
                                                                     "if os.fork():\n    time.sleep(0.2)\n"
                                                                     "def load_oct(path):\n"
                                                                     "    return np.ones((2, 3, 4), np.uint8)\n")
                                                          .arg(round)
                                                          .toUtf8()));
        EXPECT_FALSE(forking.message) << forking.message->toStdString();
        const auto fn = find_loader_function(forking.functions, QStringLiteral("forking"), QStringLiteral("load_oct"));
        ASSERT_TRUE(fn);
        // The call's own process imports the script again, and forks again.
        const qorvex::ArrayPtr volume = call_volume_loader(*fn, QStringLiteral("f"));
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->shape(), (qorvex::Shape{2, 3, 4}));
        const ImportResult good = load_loader_functions_from_path(
            writeScript(QStringLiteral("good.py"), QStringLiteral("# round %1\n%2").arg(round).arg(kGood).toUtf8()));
        EXPECT_FALSE(good.message) << good.message->toStdString();
        EXPECT_TRUE(find_loader_function(good.functions, QStringLiteral("good"), QStringLiteral("load_oct")));
    }
    expectAGoodLoaderStillWorks();
}

// A fork the driver cannot see (libc's fork runs no Python fork handler)
// that forges a reply, with the request's own id, is refused.
TEST_F(LoaderProcess, AReplyFromAProcessOtherThanTheLoaderIsRefused) {
    const QString path = writeScript(QStringLiteral("forged.py"),
                                     "import ctypes, os, struct, time, __main__\n"
                                     "if ctypes.CDLL(None).fork() == 0:\n"
                                     "    body = ('{\"kind\": \"ok\", \"functions\": [\"forged\"], \"id\": %d}'\n"
                                     "            % __main__.REQUEST_ID).encode()\n"
                                     "    os.write(3, struct.pack('<I', len(body)) + body)\n"
                                     "    os._exit(0)\n"
                                     "time.sleep(1)\n"
                                     "def load_oct(path):\n    return None\n");
    const ImportResult result = load_loader_functions_from_path(path);
    EXPECT_TRUE(result.functions.empty());
    ASSERT_TRUE(result.message);
    EXPECT_TRUE(result.message->startsWith("Failed to import loader:\nThe loader process importing 'forged.py' was ended: process "))
        << result.message->toStdString();
    EXPECT_TRUE(result.message->endsWith(", which a script started, wrote on its channel")) << result.message->toStdString();
    expectAGoodLoaderStillWorks();
}

// A huge exception message at import is cut for the user, its start kept.
TEST_F(LoaderProcess, AHugeImportFailureIsCutShort) {
    const ImportResult result = load_loader_functions_from_path(writeScript(
        QStringLiteral("huge.py"), "raise ValueError('bad header ' + 'x' * 10000000)\ndef load_oct(path): pass\n"));
    ASSERT_TRUE(result.message);
    EXPECT_TRUE(result.message->startsWith("Failed to import loader:\nValueError: bad header xxx")) << result.message->left(300).toStdString();
    EXPECT_TRUE(result.message->endsWith("… (10000023 characters)")) << result.message->right(300).toStdString();
    EXPECT_LT(result.message->size(), 400);
}

// Processes a script starts, at import or in a call, and theirs, end with
// the import or the call, even those that left their parent's session.
TEST_F(LoaderProcess, ProcessesAScriptStartsEndWithItsImportOrCall) {
    const QString pids = QDir(home()).filePath(QStringLiteral("pids"));
    QDir().mkpath(pids);
    const QByteArray start = QStringLiteral("import os, subprocess\n"
                                            "def start(name, command):\n"
                                            "    subprocess.run(['sh', '-c', command + ' & echo $! > \"$0\"',\n"
                                            "                    os.path.join('%1', name + '.pid')], check=True)\n")
                                 .arg(pids)
                                 .toUtf8();
    const LoaderFunction fn = imported(start +
                                       "start('import_child', 'sleep 300')\n"
                                       "start('import_session', 'setsid sleep 300')\n"
                                       "def load_oct(path):\n"
                                       "    start('call_child', 'sleep 300')\n"
                                       "    start('call_session', 'setsid sleep 300')\n"
                                       "    return None\n");
    ASSERT_FALSE(fn.path.isEmpty());
    ASSERT_EQ(pidsIn(pids).size(), 2u);
    EXPECT_TRUE(allEnd(pidsIn(pids)));
    QDir(pids).removeRecursively();
    QDir().mkpath(pids);
    EXPECT_EQ(call_volume_loader(fn, QStringLiteral("f")), nullptr);
    // The call's process imported the script again: its processes too.
    ASSERT_EQ(pidsIn(pids).size(), 4u);
    EXPECT_TRUE(allEnd(pidsIn(pids)));
}

}  // namespace
