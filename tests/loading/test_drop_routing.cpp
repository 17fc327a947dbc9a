// Dropped files before loading: drag data to paths, typing by suffix and
// extension, folder scans (symbolic links, loops, limits) and the file limits.

#include "loading/drop_routing.h"
#include "scratch.h"

#include "qorvex/utils/fileIO.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

using namespace strataview::loading;

namespace {

// The caller owns the result. Text is tested with isNull and not isEmpty, so the default argument
// sets no text at all, while an empty but non-null string would still be set.
QMimeData* mimeOf(const QList<QUrl>& urls, const QString& text = {}) {
    auto* m = new QMimeData;
    if (!urls.isEmpty()) m->setUrls(urls);
    if (!text.isNull()) m->setText(text);
    return m;
}

TEST(DroppedPaths, UrlsAndTextBecomeNormalisedLocalPaths) {
    struct Case {
        QList<QUrl> urls;
        QString text;
        QStringList expected;
    };
    // URLs win over text, and ".." and doubled slashes are resolved, so "/data/x//y/../scan 1.tif"
    // becomes "/data/x/scan 1.tif". A web URL gives just its path. Text is trimmed, loses its
    // inner line breaks and may be a file URL; a bare word such as "ws.volume" gives no path.
    const std::vector<Case> cases{
        {{QUrl::fromLocalFile("/home/u/a.qvd")}, {}, {"/home/u/a.qvd"}},
        {{QUrl::fromLocalFile("/data/x//y/../scan 1.tif")}, {}, {"/data/x/scan 1.tif"}},
        {{QUrl::fromLocalFile(QString::fromUtf8("/data/\xc3\xa9t\xc3\xa9/\xe6\x89\xab\xe6\x8f\x8f.tif"))},
         {},
         {QString::fromUtf8("/data/\xc3\xa9t\xc3\xa9/\xe6\x89\xab\xe6\x8f\x8f.tif")}},
        {{QUrl("https://example.org/files/./v.qvd")}, {}, {"/files/v.qvd"}},
        {{QUrl("file:///a/1.tif"), QUrl("file:///a/2.tif")}, "ignored.tif", {"/a/1.tif", "/a/2.tif"}},
        {{}, "  /tmp/eye.tif\n", {"/tmp/eye.tif"}},
        {{}, "/tmp/a\n.tif", {"/tmp/a.tif"}},
        {{}, "file:///tmp/with%20space.tif", {"/tmp/with space.tif"}},
        {{}, "ws.volume", {}},
        {{}, "   ", {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMimeData> m(mimeOf(c.urls, c.text));
        EXPECT_EQ(urlsToLocalPaths(m.get()), c.expected) << c.text.toStdString();
        // The single-path function must agree with the first entry of the list, and give an empty
        // string when the list is empty.
        EXPECT_EQ(extractDroppedPath(m.get()), c.expected.isEmpty() ? QString() : c.expected.first());
    }
    EXPECT_TRUE(urlsToLocalPaths(nullptr).isEmpty());
}

TEST(DroppedTyping, SuffixesLongestFirstThenExtension) {
    const QStringList oct{".foct", "oct.tiff", "_oct.tif"};
    const QStringList octa{".ssada", "octa.tiff", "_octa.tif"};
    const QStringList seg{".json", "seg.json", ".qvdimage"};
    // Each path has two expected answers: one from the suffix lists, which see the whole end of
    // the name, and one from the extension alone.
    struct Case {
        QString path;
        std::optional<QString> pattern;
        std::optional<QString> extension;
    };
    // The two answers may differ: "eye_octa.tiff" is octa by its suffix but oct by its extension.
    // Letter case does not matter. "/d/.json" ends with a listed suffix, yet a name that only
    // starts with a dot has no extension, and the dot in the folder "/d.tif" does not count.
    const std::vector<Case> cases{
        {"/d/eye_octa.tiff", "octa", "oct"},
        {"/d/eye_oct.tiff", "oct", "oct"},
        {"/d/EYE_OCTA.TIF", "octa", "oct"},
        {"/d/myseg.json", "seg", "seg"},
        {"/d/scan.DCM", std::nullopt, "oct"},
        {"/d/volume.img", std::nullopt, std::nullopt},
        {"/d/v.octa", std::nullopt, "octa"},
        {"/d/.json", "seg", std::nullopt},
        {"/d.tif/noext", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(categorizeDroppedFile(c.path, oct, octa, seg), c.pattern) << c.path.toStdString();
        EXPECT_EQ(genericFileDataType(c.path), c.extension) << c.path.toStdString();
    }
    // Equal lengths: OCT before OCTA; an empty suffix matches last.
    EXPECT_EQ(categorizeDroppedFile("/d/a.xy", {".xy"}, {".xy"}, {}), "oct");
    // The three characters of ".xy" beat the empty suffix, although OCT would win a tie. In the
    // next line ".xy" does not fit "a.zz", so the empty suffix takes it.
    EXPECT_EQ(categorizeDroppedFile("/d/a.xy", {""}, {".xy"}, {}), "octa");
    EXPECT_EQ(categorizeDroppedFile("/d/a.zz", {""}, {".xy"}, {}), "oct");
}

TEST(DroppedTyping, VolumeCapableExtensions) {
    // ".img" counts as a volume here although genericFileDataType cannot tell which type it holds.
    for (const char* p : {"a.foct", "a.OCT", "a.ioct", "a.dcm", "a.tif", "a.TIFF", "a.ssada", "a.octa", "a.img"})
        EXPECT_TRUE(isVolumeCapableFile(p)) << p;
    for (const char* p : {"a.mat", "a.qvd", "a.json", "a", ".tif"}) EXPECT_FALSE(isVolumeCapableFile(p)) << p;
    EXPECT_TRUE(isQvdMatFile("/x/A.MAT"));
    EXPECT_TRUE(isQvdMatFile("/x/a.Qvd"));
    // The whole extension is compared, so ".qvdimage" is not taken for ".qvd".
    EXPECT_FALSE(isQvdMatFile("/x/a.qvdimage"));
    EXPECT_EQ(lowerExtension("/x.y/a.B.TIF"), ".tif");
    // All leading dots belong to the name, which leaves "..json" without an extension.
    EXPECT_EQ(lowerExtension("/x/..json"), "");
}

class FolderScans : public loading_test::Scratch {
protected:
    // Creates the folder with its parents and returns its full path; a folder that already exists
    // is no failure. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    QString mkdir(const QString& rel) {
        EXPECT_TRUE(QDir(m_dir.path()).mkpath(rel));
        return file(rel);
    }
};

TEST_F(FolderScans, TopDownWithFilesBeforeSubfoldersAndNameSuffixes) {
    mkdir("top/a/deep");
    mkdir("top/b");
    touch("top/1.tif");
    touch("top/notes.txt");
    touch("top/a/2.json");
    touch("top/a/deep/3.TIFF");
    touch("top/b/4.foct");
    const FolderScan scan = scanDirectoryForFiles(file("top"), {".foct", ".json", ".tif", ".tiff"});
    EXPECT_FALSE(scan.truncated);
    ASSERT_EQ(scan.files.size(), 4);
    EXPECT_EQ(scan.files[0], file("top/1.tif"));  // the folder's files first
    // The order of "a" and "b" is left open, so positions are looked up instead of written down.
    const qsizetype a = scan.files.indexOf(file("top/a/2.json"));
    const qsizetype deep = scan.files.indexOf(file("top/a/deep/3.TIFF"));
    // indexOf gives -1 for an absent file, and -1 + 1 = 0 would be a valid position, so presence
    // is checked first.
    ASSERT_GE(a, 0);
    EXPECT_EQ(deep, a + 1);  // a sub-folder's tree is walked whole before the next
    EXPECT_TRUE(scan.files.contains(file("top/b/4.foct")));
    // An empty suffix takes every file.
    EXPECT_EQ(scanDirectoryForFiles(file("top"), {""}).files.size(), 5);
}

TEST_F(FolderScans, SymbolicLinksAreNeverFollowedAndLoopsEnd) {
    mkdir("root/sub");
    touch("root/sub/1.tif");
    touch("outside.tif");
    // This link points back to its own ancestor. Followed, it would list 1.tif again through
    // loop/sub, without end.
    ASSERT_EQ(::symlink(file("root").toLocal8Bit().constData(), file("root/sub/loop").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink(file("outside.tif").toLocal8Bit().constData(), file("root/link.tif").toLocal8Bit().constData()), 0);
    // A named pipe with a matching suffix must be left out too: opening one to read waits until
    // something writes to it.
    ASSERT_EQ(::mkfifo(file("root/pipe.tif").toLocal8Bit().constData(), 0600), 0);
    const FolderScan scan = scanDirectoryForFiles(file("root"), {".tif"});
    EXPECT_EQ(scan.files, QStringList{file("root/sub/1.tif")});
    // Skipped links do not count as a scan cut short.
    EXPECT_FALSE(scan.truncated);
}

TEST_F(FolderScans, DepthAndEntryLimitsStopTheWalk) {
    // Builds six nested folders named "d", each with one f.tif. With a depth limit of 2, levels 0,
    // 1 and 2 are read, which gives 3 files.
    QString rel = "d";
    for (int i = 0; i < 6; ++i) {
        mkdir(rel);
        touch(rel + "/f.tif");
        rel += "/d";
    }
    const FolderScan shallow = scanDirectoryForFiles(file("d"), {".tif"}, {.maxDepth = 2, .maxEntries = 1000});
    EXPECT_TRUE(shallow.truncated);
    EXPECT_EQ(shallow.files.size(), 3);
    mkdir("many");
    for (int i = 0; i < 30; ++i) touch(QStringLiteral("many/%1.tif").arg(i));
    // All 30 entries match the suffix, so stopping after 10 entries gives exactly 10 files.
    const FolderScan few = scanDirectoryForFiles(file("many"), {".tif"}, {.maxDepth = 4, .maxEntries = 10});
    EXPECT_TRUE(few.truncated);
    EXPECT_EQ(few.files.size(), 10);
    EXPECT_EQ(few.limitText, "the scan stopped at its limit of 10 entries; later files were not looked at");
    EXPECT_EQ(shallow.limitText, "folders deeper than 2 levels were not looked at");
    EXPECT_EQ(scanDirectoryForFiles(file("many"), {".tif"}).limitText, "");
}

class DroppedFileLimits : public loading_test::Scratch {
protected:
    // The cap is set through a static call and outlasts the test that set it, so it goes back to 0
    // even when an ASSERT ends the body early.
    void TearDown() override { qorvex::FileIO::setReadSizeCap(0); }
};

TEST_F(DroppedFileLimits, MissingSpecialAndOversizedFilesAreRefused) {
    const QString small = touch("small.tif", QByteArray(100, 'x'));
    EXPECT_EQ(fileReadProblem(small), "");
    EXPECT_EQ(fileReadProblem(file("none.tif")), "it does not exist");
    EXPECT_EQ(fileReadProblem(m_dir.path()), "it is not a regular file");
    // This device exists and opens like a file, but reading it never reaches an end.
    EXPECT_EQ(fileReadProblem("/dev/zero"), "it is not a regular file");
    // The same 100-byte file passed above, so only the cap can cause this refusal.
    qorvex::FileIO::setReadSizeCap(50);
    EXPECT_EQ(fileReadProblem(small), "it is past the size limit of 50 bytes");
}

TEST_F(DroppedFileLimits, ANameThatIsNotUtf8IsNotCalledMissing) {
    // The decoded name stands for the file on disk but cannot reach it.
    const QByteArray raw = QFile::encodeName(m_dir.path()) + "/scan\xff.tif";
    // The file is made with the plain system call because its name must keep the byte 0xFF, which
    // is not valid anywhere in UTF-8.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString decoded = QFile::decodeName(raw);
    // If decoding kept the name intact, the checks below would not test the case at all.
    ASSERT_TRUE(decoded.contains(QChar::ReplacementCharacter));
    // The three names checked from here all hold U+FFFD, so that character alone decides nothing:
    // the first stands for a file stored under other bytes, the second for no file, and the third
    // for a file with exactly that name.
    EXPECT_EQ(fileReadProblem(decoded), "its name is not valid UTF-8, so it cannot be opened");
    // A name that holds U+FFFD itself, with no such file, is missing.
    EXPECT_EQ(fileReadProblem(file(QString("other%1.tif").arg(QChar(QChar::ReplacementCharacter)))), "it does not exist");
    // A real file whose name holds U+FFFD is read.
    EXPECT_EQ(fileReadProblem(touch(QString("real%1.tif").arg(QChar(QChar::ReplacementCharacter)))), "");
}

}  // namespace
