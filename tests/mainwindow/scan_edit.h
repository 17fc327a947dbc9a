#pragma once
// Tests set a window's data the way an install does (edit a copy of its
// state and swap the copy in), and wait for the window's background jobs.

#include "StrataView.h"
#include "window/ViewTransforms.h"
#include "window/DataSaving.h"
#include "window/ScanStore.h"
#include "pump_until.h"

#include "qorvex/workers/job_runner.h"

#include <gtest/gtest.h>

template <class F>
void editScan(StrataView& window, F&& edit) {
    ScanState next = window.scan();
    edit(next);
    window.store().install(std::move(next));
}

// Waits until the window's flattening and bundle saving have delivered and
// their threads are gone.
inline void finishJobs(StrataView& window) {
    EXPECT_TRUE(pumpUntil([&] {
        return !window.transforms().flattenJob() && !window.saving().saveJob() && qorvex::workers::liveJobThreads() == 0;
    }));
}
