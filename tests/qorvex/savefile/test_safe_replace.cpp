// Saving replaces a file only with a whole new one. Every writer that is
// stopped by the file-size limit (as by a full disk), by a read-only folder
// or by a kill leaves the previous file byte for byte and no temporary file;
// a save keeps the mode and owner of the file it replaces and writes through
// a symbolic link to the file the link names.

#include "writer_kinds.h"

#include "file_permissions.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using qorvex::ArrayPtr;

namespace {

// Not empty on purpose of the checks: contentOf returns an empty array for a file it cannot open,
// so a missing target never compares equal to this.
const QByteArray kPrevious = "the previous file\n";

// A crash is kept apart from the exit code, because the code says nothing useful when the child
// was ended by a signal.
struct ChildRun {
    bool crashed = false;
    int exitCode = -1;
    QString errors;
};

// The order must match what the child's main reads. The limit is left out when it is 0, since the
// child applies any fifth argument it gets and would then not be able to write a single byte.
QStringList childArguments(const WriterKind& kind, const QString& path, std::int64_t frames, qint64 sizeLimit) {
    QStringList args{kind.name, path, QString::number(frames)};
    if (sizeLimit > 0) args << QString::number(sizeLimit);
    return args;
}

// A child process is used because a file-size limit holds for the whole process, and an ordinary
// user cannot raise a lowered hard limit again. The environment can likewise be changed for the
// child alone.
ChildRun runChild(const WriterKind& kind, const QString& path, std::int64_t frames, qint64 sizeLimit = 0,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(FILE_WRITER_CHILD), childArguments(kind, path, frames, sizeLimit));
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::CrashExit, p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// Hidden and system entries are included so that a leftover temporary file with a leading dot is
// seen as well. Sorting by name makes the result comparable with a fixed list.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The names in `folder` as the file system holds them.
std::vector<QByteArray> rawEntries(const QString& folder) {
    // Reads the folder without Qt's decoding, which would lose bytes that are not valid UTF-8. If
    // the folder cannot be opened the list is empty, and the names come in no particular order.
    std::vector<QByteArray> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(QFile::encodeName(folder).constData()), &::closedir);
    while (const dirent* entry = d ? ::readdir(d.get()) : nullptr)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    return names;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Follows symbolic links. On failure the test is marked as failed and the zeroed structure is
// returned, so callers can go on.
struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// The mode is set by chmod after writing, because the mode of a newly created file is subject to
// the umask. A failed ASSERT here leaves only this helper, not the calling test.
void writePrevious(const QString& path, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(kPrevious), kPrevious.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QString fileName(const WriterKind& kind) { return QStringLiteral("scan_%1.dat").arg(kind.name); }

}  // namespace

TEST(SafeReplace, ASaveStoppedByTheFileSizeLimitKeepsThePreviousFileAndSaysWhy) {
    for (const WriterKind& kind : writerKinds()) {
        SCOPED_TRACE(kind.name.toStdString());
        QTemporaryDir dir;
        const QString target = dir.filePath(fileName(kind));
        writePrevious(target, 0600);

        // The limit of 65536 bytes is meant to be hit in the middle of the save. Going past it
        // raises SIGXFSZ, which by default ends the process, so an exit code of 1 without a crash
        // shows that the writer got an error back and reported it.
        const ChildRun run = runChild(kind, target, 16, 64 * 1024);
        EXPECT_FALSE(run.crashed) << "the writer must fail, not be stopped";
        EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
        const QString prefix = QStringLiteral("Cannot write '%1'").arg(target);
        // A MAT save names the system's reason, not a file of its own.
        if (kind.name.startsWith(QLatin1String("mat"))) {
            EXPECT_EQ(run.errors, prefix + QStringLiteral(": File too large"));
        }
        EXPECT_TRUE(run.errors.startsWith(prefix)) << run.errors.toStdString();
        // Demands at least four characters after the prefix, so a bare ": " does not pass as a
        // reason.
        EXPECT_GT(run.errors.size(), prefix.size() + 3) << "the reason is missing: " << run.errors.toStdString();
        EXPECT_EQ(contentOf(target), kPrevious);
        EXPECT_EQ(statOf(target).st_mode & 07777, 0600u);
        // The target is the only entry, so the failed save left no temporary file beside it.
        EXPECT_EQ(entries(dir.path()), QStringList{fileName(kind)});

        // Without the limit the same save goes through.
        const ChildRun again = runChild(kind, target, 16);
        EXPECT_EQ(again.exitCode, 0) << again.errors.toStdString();
        // The child fills its volume with seed 7; the same seed and frame count here give the data
        // to compare with.
        EXPECT_TRUE(sameArray(kind.readBack(target), noiseVolume(16, 7)));
        EXPECT_EQ(entries(dir.path()), QStringList{fileName(kind)});
    }
}

TEST(SafeReplace, ASaveKeepsTheModeAndOwnerOfTheFileItReplaces) {
    const ArrayPtr volume = noiseVolume(2, 3);
    // Only a privileged process may give a file to another owner, so ownership is checked just
    // when the tests run as root.
    const bool root = ::geteuid() == 0;
    for (const WriterKind& kind : writerKinds()) {
        // 0640 and 0604 match neither the 0600 of a private temporary file nor the 0644 of a new
        // file under umask 022, so they survive only if the mode is carried over.
        for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
            SCOPED_TRACE(kind.name.toStdString() + " " + std::to_string(mode));
            QTemporaryDir dir;
            const QString target = dir.filePath(fileName(kind));
            writePrevious(target, mode);
            if (root) {
                ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
            }

            kind.write(target, volume);
            EXPECT_TRUE(sameArray(kind.readBack(target), volume));
            const struct stat st = statOf(target);
            // The mask drops the file type bits and keeps the permissions with the set-id and
            // sticky bits.
            EXPECT_EQ(st.st_mode & 07777, mode);
            if (root) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
            EXPECT_EQ(entries(dir.path()), QStringList{fileName(kind)});
        }
    }
}

TEST(SafeReplace, ASymlinkedTargetUpdatesTheFileTheLinkNames) {
    const ArrayPtr volume = noiseVolume(2, 5);
    for (const WriterKind& kind : writerKinds()) {
        SCOPED_TRACE(kind.name.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkdir("data"));
        const QString real = dir.filePath("data/" + fileName(kind));
        const QString link = dir.filePath("link.dat");
        writePrevious(real, 0600);
        // The link holds a relative path, which counts from the folder of the link and not from
        // the working directory of the process.
        ASSERT_EQ(::symlink(QFile::encodeName("data/" + fileName(kind)).constData(), QFile::encodeName(link).constData()), 0);

        kind.write(link, volume);
        // Renaming a new file onto the link's own path would turn the link into a plain file.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
        EXPECT_TRUE(sameArray(kind.readBack(real), volume));
        EXPECT_EQ(statOf(real).st_mode & 07777, 0600u);
        // Both folders are checked, so a temporary file is found whether it was made beside the
        // link or beside the real file.
        EXPECT_EQ(entries(dir.path()), (QStringList{"data", "link.dat"}));
        EXPECT_EQ(entries(dir.filePath("data")), QStringList{fileName(kind)});
    }
}

TEST(SafeReplace, AReadOnlyFolderRefusesTheSaveWithTheReason) {
    for (const WriterKind& kind : writerKinds()) {
        SCOPED_TRACE(kind.name.toStdString());
        QTemporaryDir dir;
        const QString target = dir.filePath(fileName(kind));
        writePrevious(target, 0644);
        // The file itself stays writable for its owner (0644). It is the folder that refuses, as
        // no new file can be created in it or renamed into place.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
        {
            // Lives for this block only, so it is gone again before the folder's mode is put back.
            const FilePermissionsApply permissions;
            try {
                kind.write(target, noiseVolume(2, 1));
                // Records the failure without leaving the test, so the chmod below still runs.
                ADD_FAILURE() << "a read-only folder must refuse the save";
            } catch (const qorvex::HostError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Cannot write '%1': Permission denied").arg(target));
            }
        }
        // Write permission is needed again for the temporary folder to be removed at the end of
        // the iteration.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        EXPECT_EQ(contentOf(target), kPrevious);
        EXPECT_EQ(entries(dir.path()), QStringList{fileName(kind)});
    }
}

TEST(SafeReplace, WhatAKilledSaveLeftIsClearedByTheNextSave) {
    const WriterKind& kind = *writerKind("mat");
    QTemporaryDir dir;
    const QString target = dir.filePath(fileName(kind));
    writePrevious(target, 0600);

    QProcess writer;
    // 4096 frames keep the child writing long enough to be caught in the middle of the save.
    writer.start(QStringLiteral(FILE_WRITER_CHILD), childArguments(kind, target, 4096, 0));
    ASSERT_TRUE(writer.waitForStarted());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A second entry in the folder is the sign that the temporary file exists. The time limit
    // keeps the loop from running forever if it never appears.
    while (entries(dir.path()).size() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sends SIGKILL, which a process cannot handle, so none of the writer's own cleanup gets to
    // run.
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    // Also guards the test itself: had the child finished before the kill, only the target would
    // be there and the rest would prove nothing.
    ASSERT_EQ(entries(dir.path()).size(), 2) << "the killed writer left its temporary file";
    EXPECT_EQ(contentOf(target), kPrevious);

    const ArrayPtr volume = noiseVolume(2, 9);
    // This save runs in the test's process, so it has to recognise a leftover that another process
    // made.
    kind.write(target, volume);
    EXPECT_TRUE(sameArray(kind.readBack(target), volume));
    EXPECT_EQ(entries(dir.path()), QStringList{fileName(kind)});
}

// A file whose name is not valid UTF-8 reaches a writer decoded (each bad
// byte as U+FFFD); that text names another file, so the save is refused and
// nothing is written under either name.
TEST(SafeReplace, ANameThatIsNotUtf8IsRefusedAndNoOtherFileIsWritten) {
    for (const WriterKind& kind : writerKinds()) {
        SCOPED_TRACE(kind.name.toStdString());
        QTemporaryDir dir;
        // The byte 0xFF occurs nowhere in valid UTF-8. The path is built from raw bytes and opened
        // with a standard stream, as a QString could not carry that byte.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/scan\xff" + QFile::encodeName(fileName(kind));
        {
            std::ofstream previous(raw.constData(), std::ios::binary);
            previous << kPrevious.constData();
        }
        // Decoding cannot be undone: encoding U+FFFD again gives three other bytes, and so the
        // name of a different file.
        const QString chosen = QFile::decodeName(raw);
        try {
            kind.write(chosen, noiseVolume(2, 1));
            ADD_FAILURE() << "a name that is not valid UTF-8 must be refused";
        } catch (const qorvex::HostError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Cannot write '%1': its name is not valid UTF-8, so it cannot be written").arg(chosen));
        }
        std::ifstream previous(raw.constData(), std::ios::binary);
        EXPECT_EQ(QByteArray(std::string(std::istreambuf_iterator<char>(previous), {}).c_str()), kPrevious);
        // One entry with the original raw name: neither the decoded name nor a temporary file has
        // appeared.
        EXPECT_EQ(rawEntries(dir.path()), std::vector<QByteArray>{raw.mid(raw.lastIndexOf('/') + 1)});
    }
}

// Names up to the file system's limit of 255 bytes save: the temporary file
// beside the target has a short name of its own.
TEST(SafeReplace, ANameAsLongAsTheFileSystemAllowsSaves) {
    const ArrayPtr volume = noiseVolume(2, 4);
    for (const WriterKind& kind : writerKinds()) {
        // The limit counts bytes, not characters, so a letter of one byte in UTF-8 and one of two
        // are both tried.
        for (const QString& letter : {QStringLiteral("x"), QStringLiteral("\u00e9")}) {
            SCOPED_TRACE(kind.name.toStdString() + " " + letter.toStdString());
            QTemporaryDir dir;
            // Letters are added while the name stays within 255 bytes. From the 12 bytes of
            // scan_mat.dat, "x" reaches exactly 255 and the two-byte letter stops at 254.
            QString name = fileName(kind);
            while (name.toUtf8().size() + letter.toUtf8().size() <= 255) name.prepend(letter);
            const QString target = dir.filePath(name);
            kind.write(target, volume);
            EXPECT_TRUE(sameArray(kind.readBack(target), volume));
            EXPECT_EQ(entries(dir.path()), QStringList{name});
        }
    }
}

// A MAT save stages what it writes beside the target: it does not depend on
// the temporary folder of the system, full or missing.
TEST(SafeReplace, AMatSaveDoesNotUseTheTemporaryFolder) {
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The folder named here is never created, so a writer that tried to put a file there would
    // fail.
    environment.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("missing")));
    for (const WriterKind& kind : {*writerKind("mat"), *writerKind("mat_struct")}) {
        SCOPED_TRACE(kind.name.toStdString());
        const QString target = dir.filePath(fileName(kind));
        const ChildRun run = runChild(kind, target, 4, 0, environment);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(sameArray(kind.readBack(target), noiseVolume(4, 7)));
    }
    // Both targets share the folder and nothing else is in it, the missing folder included. The
    // expected order follows the sort by name, where "." comes before "_".
    EXPECT_EQ(entries(dir.path()), (QStringList{fileName(*writerKind("mat")), fileName(*writerKind("mat_struct"))}));
}
