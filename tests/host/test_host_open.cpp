// qorvex --open: the paths go into the File tab's fields as typed, and Load
// Data is pressed.

#include "host_run.h"

#include "tools/phantom/phantom.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

strataview::phantom::PhantomFiles smallPhantom(const QTemporaryDir& dir) {
    strataview::phantom::PhantomOptions options;
    options.frames = 4;
    options.rows = 64;
    options.ascans = 32;
    options.octa = true;
    return strataview::phantom::write_phantom_files(strataview::phantom::make_phantom(options), dir.path(), "eye");
}

TEST(HostOpen, PathsAreTypedIntoTheFileTabAndLoaded) {
    QTemporaryDir dir;
    const auto files = smallPhantom(dir);
    const HostRun run =
        runHost({"--screenshot", dir.filePath("shot.png"), "--open", files.tiff, "--octa", files.octaTiff, "--seg", files.qvd});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QJsonObject fields = run.window["fields"].toObject();
    EXPECT_EQ(fields["lineEdit_OCTFilename"].toString(), files.tiff);
    EXPECT_EQ(fields["lineEdit_OCTAFilename"].toString(), files.octaTiff);
    EXPECT_EQ(fields["lineEdit_SegFilename"].toString(), files.qvd);
    EXPECT_EQ(run.window["status"].toString(), "Data Loaded");
    EXPECT_EQ(fields["lineEdit_totalFrame"].toString(), "4");
}

TEST(HostOpen, PartnerOptionsNeedOpen) {
    const HostRun run = runHost({"--seg", "/tmp/x.qvd"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("--octa and --seg need --open"));
}

}  // namespace
