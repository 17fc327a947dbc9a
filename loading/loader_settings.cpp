/*
 * Turns the settings record and a data kind into a load job. loaderJob looks up the kind's entry,
 * lets shouldUseCustomLoader judge the path, and only then searches the scanned functions. The
 * reader it stores runs later, with the job, so building a job reads no data file.
 */
#include "loading/loader_settings.h"

#include "qorvex/workers/current_job.h"

namespace strataview::loading {

std::optional<LoaderEntry> loaderSettingsEntry(const LoaderSettings* settings, const QString& kind) {
    if (!settings) return std::nullopt;
    const std::optional<QString> key = loaderSettingsKey(kind);
    if (!key) return std::nullopt;
    if (*key == QLatin1String("oct_loader")) return settings->oct_loader;
    if (*key == QLatin1String("octa_loader")) return settings->octa_loader;
    // loaderSettingsKey gives just three keys, so the remaining one is seg_loader; a fourth key
    // added there would land here unnoticed.
    return settings->seg_loader;
}

std::optional<script_catalog::LoaderFunction> customLoaderFunction(const LoaderSettings* settings,
                                                                   const QString& kind) {
    const std::optional<LoaderEntry> entry = loaderSettingsEntry(settings, kind);
    // Null settings give no entry, and no entry counts as not configured, so the short circuit
    // keeps the dereferences that follow valid.
    if (!customLoaderConfigured(entry) || !settings->loaded_functions) return std::nullopt;
    return script_catalog::find_loader_function(*settings->loaded_functions, entry->module, entry->function);
}

LoadJob loaderJob(LoadKind kind, const QString& path, const LoaderSettings* settings) {
    const QString kindName = loadKindName(kind);
    const std::optional<LoaderEntry> entry = loaderSettingsEntry(settings, kindName);
    // With the filter "*.tif", "Scan.TIF" goes on to the assigned function while "scan.mat" gets
    // the built-in reader.
    if (!shouldUseCustomLoader(entry, path)) return builtinJob(kind, path);
    LoadJob job;
    job.kind = kind;
    job.path = path;
    const std::optional<script_catalog::LoaderFunction> function = customLoaderFunction(settings, kindName);
    if (!function) {
        // The file is meant for that loader: the built-in reader does not
        // stand in for it.
        const QString missing = QStringLiteral("The loader function '%1.%2' was not found among the loader scripts; "
                                               "open Load Data Settings to assign a loader again")
                                    .arg(entry->module, entry->function);
        // The reader throws, not this function, so the error surfaces as a failed load when the
        // job runs.
        if (kind == LoadKind::Seg)
            job.curveLoader = [missing](const QString&, const qorvex::ProgressCallback&) -> qorvex::CurveSetPtr {
                throw qorvex::HostError(missing);
            };
        else
            job.volumeLoader = [missing](const QString&, const qorvex::ProgressCallback&) -> ReadVolume {
                throw qorvex::HostError(missing);
            };
        return job;
    }
    if (kind == LoadKind::Seg) {
        // The function is copied into the closure because the job outlives this call.
        job.curveLoader = [loader = *function](const QString& file, const qorvex::ProgressCallback& progress) {
            return script_catalog::call_curve_loader(loader, file, progress, &qorvex::workers::currentJobCancelled);
        };
    } else {
        job.volumeLoader = [loader = *function](const QString& file, const qorvex::ProgressCallback& progress) {
            return script_catalog::call_volume_loader(loader, file, progress, &qorvex::workers::currentJobCancelled);
        };
    }
    return job;
}

}  // namespace strataview::loading
