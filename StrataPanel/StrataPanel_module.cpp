// Process-wide set-up: the 3-D availability probe, the plot background and the
// en-face tables.

#include "StrataPanel/StrataPanelModule.h"

#include "qorvex/plot/plot_options.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <mutex>

// Sets up what the panel shares across the process and serves its en-face lookup tables. The first
// ensurePanelModuleLoaded call decides whether VTK can be used, keeps the answer in one flag, and
// builds the presets and the angio colour map ahead of their first use; vtkAvailable runs that
// set-up itself before it reads the flag. The tables are function-local statics, so references and
// pointers into them stay valid while the program runs. Modes are the exact strings layer, oct and
// octa.
Q_LOGGING_CATEGORY(lcStrataPanel, "qorvex_ext_strataview.StrataPanel.StrataPanel")

namespace strata_panel {

namespace {

// Written inside the call_once below and false until then, so read it through vtkAvailable.
bool g_vtkAvailable = false;

// Empty when an OpenGL 3.2 context (what VTK's OpenGL2 back end needs) can be
// made on this display, else why not.
QString probeOpenGl() {
    // The platform name and the surface need an application object. The set-up runs once, so a
    // first call made before that object exists fixes the answer at unavailable for the whole
    // process.
    if (!QGuiApplication::instance()) return QStringLiteral("no application object");
    // These platforms make OpenGL contexts (over GLX when a display is around)
    // but cannot show OpenGL widgets.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return QStringLiteral("platform '%1' cannot show OpenGL widgets").arg(platform);
    QSurfaceFormat format;
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    if (!surface.isValid()) return QStringLiteral("no OpenGL surface on platform '%1'").arg(QGuiApplication::platformName());
    // Declared after the surface and so destroyed before it, on the early returns too.
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create()) return QStringLiteral("no OpenGL context on platform '%1'").arg(QGuiApplication::platformName());
    if (!context.makeCurrent(&surface)) return QStringLiteral("the OpenGL context cannot be made current");
    // A driver may hand back another version than the one asked for, so the version is read from
    // the created context.
    const auto version = context.format().version();
    context.doneCurrent();
    // Pairs compare the major number first: 3.1 is refused, 3.2 and 4.0 pass.
    if (version < qMakePair(3, 2))
        return QStringLiteral("OpenGL %1.%2 is older than 3.2").arg(version.first).arg(version.second);
    return {};
}

#ifdef STRATAVIEW_WITH_VTK
constexpr bool kBuiltWithVtk = true;
#else
constexpr bool kBuiltWithVtk = false;
#endif

}  // namespace

// The first reason that applies wins: a missing build option hides the environment switch, which
// hides the OpenGL failure. An empty result means VTK can be used.
QString vtkUnavailableReason(bool builtWithVtk, bool disabledByEnvironment, const QString& glFailure) {
    if (!builtWithVtk) return QStringLiteral("this build has no VTK support");
    if (disabledByEnvironment) return QStringLiteral("disabled by STRATAVIEW_DISABLE_VTK");
    return glFailure;
}

void ensurePanelModuleLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Unset and empty both leave VTK on; any other value turns it off, even 0.
        const bool disabled = !qEnvironmentVariableIsEmpty("STRATAVIEW_DISABLE_VTK");
        // The probe makes a real OpenGL context, so it is skipped when the build or the
        // environment has already ruled VTK out.
        const QString why =
            vtkUnavailableReason(kBuiltWithVtk, disabled, kBuiltWithVtk && !disabled ? probeOpenGl() : QString());
        g_vtkAvailable = why.isEmpty();
        if (!g_vtkAvailable) {
            qCWarning(lcStrataPanel, "VTK modules not available in StrataPanel: %s", qUtf8Printable(why));
            qCWarning(lcStrataPanel, "VTK-related functionality will be disabled.");
        }
        // The last value is alpha: 0x3c is 60 of 255, so whatever lies behind the plots shows
        // through.
        qorvex::plot::setDefaultBackground(QColor(0x15, 0x15, 0x15, 0x3c));
        ENFACE_SLAB_PRESETS();
        ENFACE_MODE_CMAPS(QStringLiteral("octa"));
    });
}

bool vtkAvailable() {
    ensurePanelModuleLoaded();
    return g_vtkAvailable;
}

const QStringList& ENFACE_MODE_CYCLE() {
    static const QStringList cycle{QStringLiteral("layer"), QStringLiteral("oct"), QStringLiteral("octa")};
    return cycle;
}

// An unknown mode has index -1, and (-1 + 1) % 3 = 0 starts the cycle at layer; octa has index 2
// and wraps to layer as well.
QString nextEnfaceMode(const QString& mode) {
    const auto& cycle = ENFACE_MODE_CYCLE();
    const int i = static_cast<int>(cycle.indexOf(mode));
    return cycle[(i + 1) % cycle.size()];
}

QString ENFACE_MODE_LABELS(const QString& mode) {
    if (mode == QLatin1String("layer")) return QStringLiteral("Layer");
    if (mode == QLatin1String("oct")) return QStringLiteral("OCT");
    if (mode == QLatin1String("octa")) return QStringLiteral("OCTA");
    return {};
}

const std::vector<SlabPreset>& ENFACE_SLAB_PRESETS() {
    static const std::vector<SlabPreset> presets = [] {
        // The weights add up to 1. Superficial ends and Intermediate begins with this same blend,
        // so the two slabs meet without a gap.
        const std::vector<SlabTerm> nflBlend{{QStringLiteral("NFLGCL"), 0.33}, {QStringLiteral("IPLINL"), 0.67}};
        auto one = [](const char* key) { return std::vector<SlabTerm>{{QString::fromLatin1(key), 1.0}}; };
        return std::vector<SlabPreset>{
            {QStringLiteral("Superficial"), one("ILM"), nflBlend},
            {QStringLiteral("Intermediate"), nflBlend, one("OPLONL")},
            {QStringLiteral("Deep"), one("OPLONL"), one("RPEBM")},
            {QStringLiteral("Inner"), one("ILM"), one("OPLONL")},
            {QStringLiteral("Outer"), one("OPLONL"), one("RPEBM")},
            {QStringLiteral("Choroid"), one("RPEBM"), one("CHOROID")},
            {QStringLiteral("Whole"), one("ILM"), one("CHOROID")},
        };
    }();
    return presets;
}

QStringList enfaceSlabPresetNames() {
    QStringList names;
    for (const auto& p : ENFACE_SLAB_PRESETS()) names << p.name;
    return names;
}

// The match is exact and case-sensitive. The pointer leads into the static table, so the caller
// must not delete it, and must expect null for an unknown name.
const SlabPreset* findSlabPreset(const QString& name) {
    for (const auto& p : ENFACE_SLAB_PRESETS())
        if (p.name == name) return &p;
    return nullptr;
}

std::optional<QString> ENFACE_PROJ_TYPES(const QString& mode) {
    if (mode == QLatin1String("oct")) return QStringLiteral("Mean");
    if (mode == QLatin1String("octa")) return QStringLiteral("Maximum");
    return std::nullopt;
}

qorvex::plot::ColorMapPtr _ENFACE_GRAYSCALE_CMAP() {
    static const auto map = qorvex::plot::ColorMap::fromColors(QStringLiteral("grayscale"),
                                                               {QColor(0, 0, 0), QColor(255, 255, 255)});
    return map;
}

qorvex::plot::ColorMapPtr ENFACE_MODE_CMAPS(const QString& mode) {
    // Made on entry, before the mode is tested, so the set-up call builds it whatever mode it
    // passes.
    static const auto angio = qorvex::host::angio_colormap();
    if (mode == QLatin1String("layer")) return qorvex::plot::ColorMap::named(QStringLiteral("turbo"));
    if (mode == QLatin1String("oct")) return _ENFACE_GRAYSCALE_CMAP();
    if (mode == QLatin1String("octa")) return angio;
    return nullptr;
}

}  // namespace strata_panel
