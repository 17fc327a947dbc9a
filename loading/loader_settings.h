#pragma once
// The loader settings record that the load-data settings dialog makes and
// the main window keeps: the loader functions of the user's scripts as the
// dialog's last scan imported them, and per data kind the assigned function
// and file-name filter. From it the load jobs get their readers: a file of a
// kind is read by the kind's loader function when one is assigned and its
// filter accepts the file's name, else by the built-in reader. An assigned
// function the scan did not load is never replaced by the built-in reader:
// the read of a file meant for it fails, saying so.

#include "loading/load_jobs.h"
#include "loading/loader_choice.h"

#include "utils/script_catalog_call.h"

#include <memory>
#include <optional>

// Kept by the main window for its lifetime; shared, never changed once made.
struct LoaderSettings {
    QString path;  // the loader folder (native separators) when the record was made
    // The functions of the scan that made the record (the same object the
    // dialog held, not a copy).
    std::shared_ptr<const script_catalog::LoadedFunctions> loaded_functions;
    strataview::loading::LoaderEntry oct_loader{QStringLiteral("default"), {}, {}};
    strataview::loading::LoaderEntry octa_loader{QStringLiteral("default"), {}, {}};
    strataview::loading::LoaderEntry seg_loader{QStringLiteral("default"), {}, {}};
};

namespace strataview::loading {

// The entry of data kind "oct", "octa" or "seg"; none without settings or
// for another kind.
std::optional<LoaderEntry> loaderSettingsEntry(const LoaderSettings* settings, const QString& kind);

// The loader function assigned to `kind`, when the entry names one and the
// settings' functions hold it.
std::optional<script_catalog::LoaderFunction> customLoaderFunction(const LoaderSettings* settings,
                                                                   const QString& kind);

// The job that reads `path` as `kind` (Oct, Octa or Seg): through the
// assigned loader function when it applies to the file (a job that fails
// when that function was not loaded), else the built-in reader. A loader
// function that returns None reads as nothing; one that raises or returns
// something unusable fails the load with its message. The
// function runs in a loader process of its own, which a cancel of the load's
// job ends at once.
LoadJob loaderJob(LoadKind kind, const QString& path, const LoaderSettings* settings);

}  // namespace strataview::loading
