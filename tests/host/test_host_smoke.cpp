// Starts the real qorvex executable on the test display and checks the
// window it opens.

#include "host_run.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "tools/phantom/phantom.h"

#include <gtest/gtest.h>

TEST(HostSmoke, OpensTheStrataViewWindowOnTheFileTab) {
    // The session a desktop gives: a private runtime folder.
    QTemporaryDir runtime;
    // Has to come before runHost(), since a child process gets the environment as it is when it
    // starts.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString png = artifactPath("host_smoke.png");
    const HostRun run = runHost({"--screenshot", png});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // With every library of the extension in place, start-up prints nothing.
    EXPECT_EQ(run.errors.toStdString(), "");
    const QJsonObject& info = run.window;
    EXPECT_EQ(info["class"].toString(), "StrataView");
    EXPECT_EQ(info["objectName"].toString(), "StrataView");
    EXPECT_EQ(info["title"].toString(), "Veloscan");
    EXPECT_TRUE(info["visible"].toBool());
    // Stays empty if no tab widget has the name, and the check for "File" then fails on an empty
    // string.
    QJsonObject dataSource;
    for (const auto& t : info["tabs"].toArray())
        if (t.toObject()["objectName"] == "tabWidget_dataSource") dataSource = t.toObject();
    EXPECT_EQ(dataSource["current"].toString(), "File");

    QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    // Lower limits only, as the exact size of the window may vary with style and fonts.
    EXPECT_GT(shot.width(), 600);
    EXPECT_GT(shot.height(), 400);
}

// Files given without --open are offered in the combo boxes instead of being typed into the File
// tab. A file that cannot be read is reported on the error output but does not stop the others,
// and the exit code stays 0.
TEST(HostSmoke, FilesOnTheCommandLineAreListedAsWorkspaceVariables) {
    QTemporaryDir dir;
    strataview::phantom::PhantomOptions options;
    options.frames = 4;
    options.rows = 64;
    options.ascans = 32;
    options.octa = true;
    const auto files = strataview::phantom::write_phantom_files(strataview::phantom::make_phantom(options), dir.path(), "eye");

    const HostRun run = runHost({"--screenshot", dir.filePath("shot.png"), files.mat, files.qvd, dir.filePath("missing.tif")});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.errors.contains("missing.tif not loaded"));
    const QJsonObject combos = run.window["combos"].toObject();
    // Whole lists are compared, so order counts: the prompt comes first, and an unexpected
    // variable fails the test as well.
    EXPECT_EQ(combos["comboBox_OCT"].toArray(), (QJsonArray{"Select OCT Data", "oct", "octa"}));
    EXPECT_EQ(combos["comboBox_Seg"].toArray(), (QJsonArray{"Select Segmentation Data", "curve", "eye_seg"}));
}

// Here a failed load ends the run with code 1, unlike a missing data file, which only gives a
// message.
TEST(HostSmoke, MissingExtensionLibraryIsAClearFailure) {
    const HostRun run = runHost({"--extension", "/nonexistent/libplugin_entry.so"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("cannot load the extension library"));
}

// The tests need an application object of their own, so this program brings its main().
int main(int argc, char** argv) {
    // Keeps a reference to argc, which therefore has to live as long as app; as a parameter of
    // main() it does.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
