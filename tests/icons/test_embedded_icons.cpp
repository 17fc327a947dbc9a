/*
 * Checks the lookup from a name to a built-in icon. kTable holds the accepted names with their
 * picture sizes, and the tests pass each through embeddedIcon() and onlyImage() to compare real
 * pixels. Other names must give a null icon. The fixture makes sure an application object exists
 * first, because Qt needs one before it can create pixmaps.
 */
#include "utils/icons/embedded_icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <vector>

namespace {

using strataview::embeddedIcon;

class EmbeddedIconsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. An application object created elsewhere is
    // used as it is; otherwise one is made here. argc and argv are static because QGuiApplication
    // refers to them for its whole life.
    static void SetUpTestSuite() {
        if (QGuiApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_embedded_icons";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }

    // The icon's one picture, at the size it was stored with.
    static QImage onlyImage(const QIcon& icon) {
        const QList<QSize> sizes = icon.availableSizes();
        // With no size or several sizes the result is a null image, whose 0 x 0 size then fails
        // the size check. The fixed pixel format lets images be compared with each other.
        if (sizes.size() != 1)
            return {};
        return icon.pixmap(sizes.front()).toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

struct NamedSize {
    const char* name;
    // Side of the square picture in pixels.
    int size;
};

// The 16 accepted names in their exact spelling. Both table-driven tests loop over this list, so a
// new icon is covered once it has a row.
const std::vector<NamedSize> kTable = {
    {"windowIcon", 48},   {"hlayout", 48},       {"vlayout", 48},      {"fast", 48},
    {"slow", 48},         {"normalSize", 48},    {"reset", 32},        {"OFF", 32},
    {"ON", 32},           {"run", 48},           {"run-disabled", 48}, {"transpose-on", 48},
    {"transpose-off", 48}, {"expand", 48},       {"collapse", 48},     {"folder-open", 32},
};

TEST_F(EmbeddedIconsTest, EveryNameGivesOnePictureOfItsSizeOnATransparentBackground) {
    for (const NamedSize& entry : kTable) {
        SCOPED_TRACE(entry.name);
        const QIcon icon = embeddedIcon(QString::fromLatin1(entry.name));
        ASSERT_FALSE(icon.isNull());
        ASSERT_EQ(icon.availableSizes(), QList<QSize>{QSize(entry.size, entry.size)});
        const QImage image = onlyImage(icon);
        ASSERT_EQ(image.size(), QSize(entry.size, entry.size));
        // Tests the two upper corners, for a 48 pixel icon (0, 0) and (47, 0). Alpha 0 there means
        // that the picture has no filled background at the top.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(entry.size - 1, 0)), 0);
    }
}

TEST_F(EmbeddedIconsTest, EveryNameHasItsOwnPicture) {
    std::vector<QImage> images;
    for (const NamedSize& entry : kTable)
        images.push_back(onlyImage(embeddedIcon(QString::fromLatin1(entry.name))));
    // images[k] belongs to kTable[k], which supplies the names for the message. Starting b at a +
    // 1 visits each of the 120 pairs once and never compares a picture with itself.
    for (size_t a = 0; a < images.size(); ++a) {
        for (size_t b = a + 1; b < images.size(); ++b)
            EXPECT_NE(images[a], images[b]) << kTable[a].name << " and " << kTable[b].name;
    }
}

TEST_F(EmbeddedIconsTest, SwitchLampsAreRedWhenOffAndGreenWhenOn) {
    // The pictures are 32 pixels wide, so (16, 16) lies at the centre of the lamp. One channel has
    // to be more than twice the other, which leaves the exact shade free.
    const QRgb off = onlyImage(embeddedIcon(QStringLiteral("OFF"))).pixel(16, 16);
    const QRgb on = onlyImage(embeddedIcon(QStringLiteral("ON"))).pixel(16, 16);
    EXPECT_EQ(qAlpha(off), 255);
    EXPECT_GT(qRed(off), 2 * qGreen(off));
    EXPECT_EQ(qAlpha(on), 255);
    EXPECT_GT(qGreen(on), 2 * qRed(on));
}

// Names are matched exactly: no change of case, no trimming of spaces, and no underscore in place
// of a hyphen. The empty and the null QString count as unknown too.
TEST_F(EmbeddedIconsTest, NamesOutsideTheTableGiveANullIcon) {
    for (const char* name : {"", "on", "On", "off", "Reset", "windowicon", "WindowIcon", " ON", "ON ",
                             "run_disabled", "curves-on", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(embeddedIcon(QString::fromLatin1(name)).isNull());
    }
    EXPECT_TRUE(embeddedIcon(QString()).isNull());
}

TEST_F(EmbeddedIconsTest, EachCallDecodesANewIconWithTheSamePicture) {
    const QIcon first = embeddedIcon(QStringLiteral("windowIcon"));
    const QIcon second = embeddedIcon(QStringLiteral("windowIcon"));
    // Different keys show that no icon is shared between calls. A caller that needs one often
    // should keep it, as each call does the work again.
    EXPECT_NE(first.cacheKey(), second.cacheKey());
    const QPixmap firstPixmap = first.pixmap(QSize(48, 48));
    const QPixmap secondPixmap = second.pixmap(QSize(48, 48));
    EXPECT_NE(firstPixmap.cacheKey(), secondPixmap.cacheKey());
    EXPECT_EQ(firstPixmap.toImage(), secondPixmap.toImage());
}

}  // namespace
