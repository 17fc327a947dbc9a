// qorvex --open: the paths go into the File tab's fields as typed, and Load
// Data is pressed.

#include "host_run.h"

#include "tools/phantom/phantom.h"

#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Writes a phantom with OCTA data, small enough for a quick run. The files live in dir, so the
// caller has to keep it until the host has finished. The 4 frames come back as the frame total in
// the first test.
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
    // The screenshot goes into the temporary folder and is not looked at; this test reads only the
    // window description.
    const HostRun run =
        runHost({"--screenshot", dir.filePath("shot.png"), "--open", files.tiff, "--octa", files.octaTiff, "--seg", files.qvd});
    // Checked first, because an exit code means something only for a run that ended.
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // A key that is absent reads as an empty string, so a renamed field fails the comparisons
    // below instead of stopping the test.
    const QJsonObject fields = run.window["fields"].toObject();
    EXPECT_EQ(fields["lineEdit_OCTFilename"].toString(), files.tiff);
    EXPECT_EQ(fields["lineEdit_OCTAFilename"].toString(), files.octaTiff);
    EXPECT_EQ(fields["lineEdit_SegFilename"].toString(), files.qvd);
    EXPECT_EQ(run.window["status"].toString(), "Data Loaded");
    EXPECT_EQ(fields["lineEdit_totalFrame"].toString(), "4");
}

// Without --open the host must refuse to start with exit code 1, and the message is about the
// missing option, not about the file.
TEST(HostOpen, PartnerOptionsNeedOpen) {
    const HostRun run = runHost({"--seg", "/tmp/x.qvd"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("--octa and --seg need --open"));
}

}  // namespace

namespace {

// What the loaded picture shows where it differs from the empty one: the
// grey levels there (B-frame layers and speckle) and the clearly coloured
// pixels (boundary pens, the OCTA overlay).
struct Change {
    // Changed pixels whose red, green and blue are equal.
    int greyPixels = 0;
    // Number of different grey values among them, at most 256.
    int greyLevels = 0;
    int colouredPixels = 0;
};

// Compares the two pictures pixel by pixel over the area they share. An image that failed to load
// has size 0, which leaves all counts at 0, so the caller's lower limits then fail.
Change change(const QImage& emptyImage, const QImage& loadedImage) {
    Change c;
    // RGB32 gives each pixel the same opaque alpha, so the comparison below depends on colour
    // alone.
    const QImage before = emptyImage.convertToFormat(QImage::Format_RGB32);
    const QImage after = loadedImage.convertToFormat(QImage::Format_RGB32);
    std::vector<bool> seen(256, false);
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            const QRgb p = after.pixel(x, y);
            if (p == before.pixel(x, y)) continue;
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            if (r == g && g == b) {
                ++c.greyPixels;
                seen[r] = true;
            }
            // The distance between the strongest and the weakest channel measures colour: (200,
            // 90, 90) gives 110 and counts, (120, 100, 90) gives 30 and counts as neither kind. A
            // grey pixel gives 0, so none is counted twice.
            if (std::max({r, g, b}) - std::min({r, g, b}) > 80) ++c.colouredPixels;
        }
    c.greyLevels = static_cast<int>(std::count(seen.begin(), seen.end(), true));
    return c;
}

TEST(HostOpen, PhantomShowsBFramesWithLayersAndBoundaries) {
    QTemporaryDir dir;
    strataview::phantom::PhantomOptions options;
    options.frames = 6;
    options.rows = 160;
    options.ascans = 120;
    options.octa = true;
    const auto files =
        strataview::phantom::write_phantom_files(strataview::phantom::make_phantom(options), dir.path(), "eye");
    const QString emptyPng = artifactPath("host_open_empty.png");
    const QString loadedPng = artifactPath("host_open_phantom.png");
    // The same window without data is the baseline; what both pictures share, such as buttons and
    // frames, drops out of the counts.
    const HostRun empty = runHost({"--screenshot", emptyPng});
    const HostRun loaded = runHost({"--screenshot", loadedPng, "--open", files.tiff, "--seg", files.qvd});
    ASSERT_EQ(empty.exitCode, 0) << empty.errors.toStdString();
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors.toStdString();
    EXPECT_EQ(loaded.window["status"].toString(), "Data Loaded");
    const Change c = change(QImage(emptyPng), QImage(loadedPng));
    EXPECT_GT(c.greyPixels, 10000);
    // A flat grey area would raise the pixel count but add a single level. More than 60 levels
    // need real picture content.
    EXPECT_GT(c.greyLevels, 60);
    EXPECT_GT(c.colouredPixels, 1000);
}

}  // namespace
