// The extension library loaded the way the host loads it.

#include "qorvex/sdk/app_context.h"
#include "qorvex/sdk/base_extension.h"

#include <QApplication>
#include <QLibrary>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

QStringList gInfo;
// Filters on both type and category, so that info output from elsewhere cannot disturb the exact
// comparison at the end of the test.
void captureInfo(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtInfoMsg && QByteArray(ctx.category) == "qorvex_ext_strataview.plugin_entry") gInfo << msg;
}

// The library object is static, so repeated calls reuse one loaded library. A failed load or a
// missing symbol gives null, which the caller has to check before using the factory.
qorvex::sdk::ExtensionFactory loadFactory() {
    static QLibrary library(QString::fromLocal8Bit(qgetenv("STRATAVIEW_LIB_DIR")) + "/libplugin_entry.so");
    if (!library.isLoaded() && !library.load()) return nullptr;
    return reinterpret_cast<qorvex::sdk::ExtensionFactory>(library.resolve(qorvex::sdk::kExtensionFactorySymbol));
}

}  // namespace

TEST(PluginEntry, LoadsAndOpensWindows) {
    auto factory = loadFactory();
    ASSERT_TRUE(factory);
    gInfo.clear();
    auto previous = qInstallMessageHandler(captureInfo);

    std::unique_ptr<qorvex::sdk::BaseExtension> ext(factory());
    qorvex::sdk::AppContext context;
    ext->attach_app_context(&context);
    EXPECT_EQ(ext->id(), "qorvexteam.strataview");
    EXPECT_EQ(ext->extension_name(), "StrataView");
    EXPECT_EQ(ext->author_name(), "qorvexteam");
    EXPECT_EQ(ext->get_author(), "Qorvex Team");
    EXPECT_EQ(ext->get_version(), "202610082114");
    EXPECT_EQ(ext->get_description(),
              "Comprehensive StrataView tool with automated analysis and quantitative features");
    EXPECT_EQ(ext->get_category(), "Medical Imaging");

    // A keyword given twice fails, but the first call still logs the id.
    EXPECT_THROW(ext->create_widget(nullptr, {{"app_context", 1}}), std::invalid_argument);
    QWidget host;
    std::unique_ptr<QWidget> first(ext->create_widget(&host, {{"theme", "light"}}));
    std::unique_ptr<QWidget> second(ext->create_widget());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // The host was passed in, yet the widget has no parent, so the unique_ptr is its sole owner.
    EXPECT_EQ(first->parent(), nullptr);
    // Compared by name through the meta object, as this test sees the widget as a plain QWidget.
    EXPECT_EQ(first->metaObject()->className(), QByteArray("StrataView"));
    EXPECT_THROW(ext->create_widget(nullptr, {{"unknown", 1}}), std::invalid_argument);

    // A second extension object from the same factory. Five create_widget calls on two objects,
    // two of them throwing, must leave a single id line in the log.
    std::unique_ptr<qorvex::sdk::BaseExtension> another(factory());
    std::unique_ptr<QWidget> third(another->create_widget());
    qInstallMessageHandler(previous);
    EXPECT_EQ(gInfo, QStringList{"Extension initialized with ID: qorvexteam.strataview"});
}
