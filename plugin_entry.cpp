/*
 * Gives the host the extension object and, through it, the tool windows. While the library is
 * being loaded, a static initialiser already tries the companion libraries in the same folder and
 * logs failures. Later the host calls the exported C function for an extension, whose
 * create_widget checks the options and builds a window.
 */
#include "plugin_entry.h"

#include "StrataView.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <dlfcn.h>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcEntry, "qorvex_ext_strataview.plugin_entry")

namespace {

bool g_initializedLogged = false;

QString entryLibraryFolder() {
    Dl_info info{};
    // The address of a function in this library makes dladdr report this library's file, not the
    // host's executable.
    if (dladdr(reinterpret_cast<const void*>(&qorvex_extension_create), &info) == 0 || !info.dli_fname) return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

std::optional<QString> loadBesideEntry(const QString& name) {
    QLibrary lib(QDir(entryLibraryFolder()).filePath(QStringLiteral("lib%1.so").arg(name)));
    // Really loading the library also reveals unresolved dependencies. It stays loaded after lib
    // goes out of scope, as QLibrary unloads only on request.
    if (lib.load()) return std::nullopt;
    return lib.errorString();
}

// Looked for once, when the library is loaded by the host.
const OptionalGroups g_groups = bindOptionalGroups(loadBesideEntry);

}  // namespace

OptionalGroups bindOptionalGroups(const LibraryProbe& tryLoad) {
    OptionalGroups groups;
    if (auto failure = tryLoad(QStringLiteral("modelutils")))
        qCWarning(lcEntry, "Could not import StrataView utils: %s", qUtf8Printable(*failure));
    else
        groups.utils = true;

    groups.subModules = true;
    for (const char* name : {"field_picker", "StrataPanel", "intake_options", "PixelScaleDialog"}) {
        if (auto failure = tryLoad(QString::fromLatin1(name))) {
            qCWarning(lcEntry, "Could not import some StrataView sub-modules: %s", qUtf8Printable(*failure));
            groups.subModules = false;
            // The group counts as a whole, so the first failure settles it: if StrataPanel fails,
            // the two names after it are neither tried nor logged.
            break;
        }
    }
    return groups;
}

StrataViewExtension::StrataViewExtension()
    : BaseExtension(QStringLiteral("StrataView"), QStringLiteral("qorvexteam")) {}

QString StrataViewExtension::get_author() const { return QStringLiteral("Qorvex Team"); }
QString StrataViewExtension::get_version() const { return QStringLiteral("202610082114"); }
QString StrataViewExtension::get_description() const {
    return QStringLiteral("Comprehensive StrataView tool with automated analysis and quantitative features");
}
QString StrataViewExtension::get_category() const { return QStringLiteral("Medical Imaging"); }

QWidget* StrataViewExtension::create_widget(QWidget* parent, const QVariantMap& options) {
    if (!g_initializedLogged) {
        g_initializedLogged = true;
        qCInfo(lcEntry, "Extension initialized with ID: %s", qUtf8Printable(id()));
    }
    // The parent and the app context are handed to StrataView::create as arguments of their own,
    // so an option of either name would give a second value and is refused before a window is
    // built.
    for (const char* given : {"parentWindow", "app_context"})
        if (options.contains(QLatin1String(given)))
            throw std::invalid_argument(
                QStringLiteral("StrataView() got multiple values for keyword argument '%1'").arg(given).toStdString());
    return StrataView::create(parent, app_context(), options);
}

// No pointer to the new object is kept here, so each call gives a separate extension.
qorvex::sdk::BaseExtension* qorvex_extension_create() { return new StrataViewExtension(); }
