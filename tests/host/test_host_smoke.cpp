// Starts the real qorvex executable on the test display and checks the
// window it opens.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "tools/phantom/phantom.h"

#include <gtest/gtest.h>

TEST(HostSmoke, OpensTheStrataViewWindowOnTheFileTab) {
    const QString bin = QString::fromLocal8Bit(qgetenv("STRATAVIEW_BIN_DIR")) + "/qorvex";
    const QString artifacts = QString::fromLocal8Bit(qgetenv("TEST_ARTIFACTS_DIR"));
    ASSERT_TRUE(QDir().mkpath(artifacts));
    const QString png = artifacts + "/host_smoke.png";
    QFile::remove(png);

    QProcess host;
    host.start(bin, {"--screenshot", png});
    ASSERT_TRUE(host.waitForFinished(60000)) << host.errorString().toStdString();
    const QByteArray err = host.readAllStandardError();
    ASSERT_EQ(host.exitCode(), 0) << err.toStdString();

    QJsonObject info;
    for (const auto& line : host.readAllStandardOutput().split('\n'))
        if (line.startsWith('{')) info = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(info["class"].toString(), "StrataView");
    EXPECT_EQ(info["objectName"].toString(), "StrataView");
    EXPECT_EQ(info["title"].toString(), "Veloscan");
    EXPECT_TRUE(info["visible"].toBool());
    QJsonObject dataSource;
    for (const auto& t : info["tabs"].toArray())
        if (t.toObject()["objectName"] == "tabWidget_dataSource") dataSource = t.toObject();
    EXPECT_EQ(dataSource["current"].toString(), "File");

    QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(shot.width(), 600);
    EXPECT_GT(shot.height(), 400);
}

TEST(HostSmoke, FilesOnTheCommandLineAreListedAsWorkspaceVariables) {
    const QString bin = QString::fromLocal8Bit(qgetenv("STRATAVIEW_BIN_DIR")) + "/qorvex";
    QTemporaryDir dir;
    strataview::phantom::PhantomOptions options;
    options.frames = 4;
    options.rows = 64;
    options.ascans = 32;
    options.octa = true;
    const auto files = strataview::phantom::write_phantom_files(strataview::phantom::make_phantom(options), dir.path(), "eye");

    QProcess host;
    host.start(bin, {"--screenshot", dir.filePath("shot.png"), files.mat, files.qvd, dir.filePath("missing.tif")});
    ASSERT_TRUE(host.waitForFinished(60000));
    ASSERT_EQ(host.exitCode(), 0);
    EXPECT_TRUE(host.readAllStandardError().contains("missing.tif not loaded"));
    QJsonObject combos;
    for (const auto& line : host.readAllStandardOutput().split('\n'))
        if (line.startsWith('{')) combos = QJsonDocument::fromJson(line).object()["combos"].toObject();
    EXPECT_EQ(combos["comboBox_OCT"].toArray(), (QJsonArray{"Select OCT Data", "oct", "octa"}));
    EXPECT_EQ(combos["comboBox_Seg"].toArray(), (QJsonArray{"Select Segmentation Data", "curve", "eye_seg"}));
}

TEST(HostSmoke, MissingExtensionLibraryIsAClearFailure) {
    const QString bin = QString::fromLocal8Bit(qgetenv("STRATAVIEW_BIN_DIR")) + "/qorvex";
    QProcess host;
    host.start(bin, {"--extension", "/nonexistent/libplugin_entry.so"});
    ASSERT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 1);
    EXPECT_TRUE(host.readAllStandardError().contains("cannot load the extension library"));
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
