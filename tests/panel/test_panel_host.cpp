// Starts the real qorvex executable on the test display and checks that its
// window hosts the segmentation panel with a rendered 3-D view.

#include "host_run.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

QStringList texts(const QJsonValue& v) {
    QStringList out;
    for (const auto& t : v.toArray()) out << t.toString();
    return out;
}

TEST(PanelInHost, TheWindowShowsThePanelAndIts3DView) {
    const QString png = artifactPath("panel_in_host.png");
    const HostRun run = runHost({"--screenshot", png});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains("VTK modules not available in StrataPanel")) << run.errors.toStdString();
    const QJsonObject& info = run.window;
    ASSERT_EQ(info["class"].toString(), "StrataView");
    const QJsonObject combos = info["combos"].toObject();
    EXPECT_EQ(texts(combos["comboBox_3d_mode"]), (QStringList{"Headlight", "Three Lights", "Ambient", "Studio"}));
    EXPECT_EQ(texts(combos["comboBox_corrector"]), (QStringList{"None", "Pen", "Drag"}));
    EXPECT_EQ(texts(combos["comboBox_gpu"]).value(0), "AUTO");
    EXPECT_EQ(texts(combos["comboBox_enfaceA_Slab"]).size(), 14);

    // The 3-D dock is the lower part of the right-hand column: its view's
    // background (0.17 grey) fills a large block there.
    QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    shot = shot.convertToFormat(QImage::Format_RGB32);
    int count = 0, left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = shot.height() / 2; y < shot.height(); ++y)
        for (int x = shot.width() / 2; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (qAbs(qRed(p) - 43) > 1 || qAbs(qGreen(p) - 43) > 1 || qAbs(qBlue(p) - 43) > 1) continue;
            ++count;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    EXPECT_GT(count, 20000);
    EXPECT_GT(right - left, 150);
    EXPECT_GT(bottom - top, 150);
    EXPECT_GT(left, shot.width() / 2);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
