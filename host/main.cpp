// qorvex: a small host for extension libraries. It builds the application
// context (workspace, theme, event bus), loads the extension library, opens
// the extension's window and runs the event loop.

#include "open_files.h"
#include "settle_watcher.h"
#include "workspace_files.h"

#include "qorvex/sdk/app_context.h"
#include "qorvex/sdk/base_extension.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "qorvex: %s\n", qUtf8Printable(message));
    return 1;
}

// Saves a picture of the window and prints what it shows as one JSON line:
// its class, object name, title, the current page of each tab widget, the
// entries of each combo box, the text of each path field and the status
// bar's message.
void describeWindow(QWidget* window, const QString& pngPath) {
    window->grab().save(pngPath, "PNG");
    QJsonArray tabs;
    for (auto* tabs_ : window->findChildren<QTabWidget*>())
        if (tabs_->isVisibleTo(window))
            tabs.append(QJsonObject{{"objectName", tabs_->objectName()}, {"current", tabs_->tabText(tabs_->currentIndex())}});
    QJsonObject combos;
    for (auto* box : window->findChildren<QComboBox*>()) {
        QJsonArray entries;
        for (int i = 0; i < box->count(); ++i) entries.append(box->itemText(i));
        combos.insert(box->objectName(), entries);
    }
    QJsonObject fields;
    for (auto* field : window->findChildren<QLineEdit*>())
        if (field->objectName().startsWith(QLatin1String("lineEdit_"))) fields.insert(field->objectName(), field->text());
    auto* status = window->findChild<QStatusBar*>();
    const QJsonObject info{{"class", QString::fromLatin1(window->metaObject()->className())},
                           {"objectName", window->objectName()},
                           {"title", window->windowTitle()},
                           {"visible", window->isVisible()},
                           {"tabs", tabs},
                           {"combos", combos},
                           {"fields", fields},
                           {"status", status ? status->currentMessage() : QString()}};
    std::printf("%s\n", QJsonDocument(info).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Like the host's own logging: warnings and worse are printed, debug and
    // info messages only when QT_LOGGING_RULES asks for them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QApplication::setApplicationName(QStringLiteral("qorvex"));
    QApplication::setOrganizationName(QStringLiteral("qorvex"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens the StrataView extension window."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("theme"), QStringLiteral("Theme id: dark or light."), QStringLiteral("theme"),
                      QStringLiteral("dark")});
    parser.addOption({QStringLiteral("extension"), QStringLiteral("Path of the extension library."),
                      QStringLiteral("path"),
                      QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("../lib/libplugin_entry.so"))});
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Files to put into the workspace (.mat, .tif, .dcm, .json, .qvd)."),
                                 QStringLiteral("[files...]"));
    parser.addOption({QStringLiteral("screenshot"),
                      QStringLiteral("Once the window has settled, save a picture of it to <png>, print a "
                                     "description of it and quit."),
                      QStringLiteral("png")});
    parser.addOption({QStringLiteral("open"),
                      QStringLiteral("Type <oct> into the File tab's OCT field and press Load Data."),
                      QStringLiteral("oct")});
    parser.addOption({QStringLiteral("octa"), QStringLiteral("With --open: the OCTA file to load with it."),
                      QStringLiteral("octa")});
    parser.addOption({QStringLiteral("seg"), QStringLiteral("With --open: the segmentation file to load with it."),
                      QStringLiteral("seg")});
    parser.process(app);
    if ((parser.isSet(QStringLiteral("octa")) || parser.isSet(QStringLiteral("seg"))) &&
        !parser.isSet(QStringLiteral("open")))
        return fail(QStringLiteral("--octa and --seg need --open"));

    QLibrary library(parser.value(QStringLiteral("extension")));
    if (!library.load())
        return fail(QStringLiteral("cannot load the extension library: %1").arg(library.errorString()));
    auto factory = reinterpret_cast<qorvex::sdk::ExtensionFactory>(library.resolve(qorvex::sdk::kExtensionFactorySymbol));
    if (!factory)
        return fail(QStringLiteral("%1 is not an extension library (no %2)")
                        .arg(library.fileName(), QString::fromLatin1(qorvex::sdk::kExtensionFactorySymbol)));

    auto* context = qorvex::sdk::makeStandardAppContext(QDir::currentPath(), parser.value(QStringLiteral("theme")), &app);
    auto* workspace =
        qobject_cast<qorvex::sdk::WorkspaceManager*>(context->get_component(QStringLiteral("workspace_manager")));
    for (const QString& file : parser.positionalArguments()) {
        try {
            workspace->update_workspace_data(workspaceVariablesOf(file), QStringLiteral("qorvex"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qorvex: %s not loaded: %s\n", qUtf8Printable(file), e.what());
        }
    }
    // Stands for the host's own main window, which the extension window is opened for.
    QWidget hostWindow;
    std::unique_ptr<qorvex::sdk::BaseExtension> extension;
    std::unique_ptr<QWidget> window;
    try {
        extension.reset(factory());
        extension->attach_app_context(context);
        window.reset(
            extension->create_widget(&hostWindow, {{QStringLiteral("theme"), parser.value(QStringLiteral("theme"))}}));
    } catch (const std::exception& e) {
        return fail(QStringLiteral("the extension could not open its window: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!window) return fail(QStringLiteral("the extension returned no window"));
    window->show();
    if (parser.isSet(QStringLiteral("open"))) {
        const OpenRequest request{parser.value(QStringLiteral("open")), parser.value(QStringLiteral("octa")),
                                  parser.value(QStringLiteral("seg"))};
        // Once the event loop runs, as a user would after the window appeared.
        QTimer::singleShot(0, window.get(), [w = window.get(), request] {
            const QString error = openInFileTab(w, request);
            if (!error.isEmpty()) std::fprintf(stderr, "qorvex: --open: %s\n", qUtf8Printable(error));
        });
    }
    // Lives as long as the event loop: a busy window re-arms the watcher with it.
    std::function<void()> shoot;
    if (parser.isSet(QStringLiteral("screenshot"))) {
        // A load's progress dialog means the window is still busy: watch again.
        shoot = [&] {
            for (auto* busy : window->findChildren<QProgressDialog*>())
                if (busy->isVisible()) {
                    new SettleWatcher(0, 500, shoot, window.get());
                    return;
                }
            describeWindow(window.get(), parser.value(QStringLiteral("screenshot")));
            QApplication::quit();
        };
        new SettleWatcher(1000, 500, shoot, window.get());
    }
    const int rc = QApplication::exec();
    window.reset();
    return rc;
}
