// The background load's relay to the GUI thread: early volumes arrive before
// the end, and a reader reporting per page does not flood the window with
// progress reports.

#include "loading/volume_load_worker.h"

#include "pump_until.h"

#include "qorvex/core/ndarray.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <vector>

using namespace strataview::loading;
using namespace qorvex;

namespace {

TEST(VolumeLoadWorker, PacesPageReportsAndDeliversTheEarlyVolumeBeforeTheEnd) {
    const ArrayPtr volume = NdArray::zeros(DType::UInt16, {4, 6, 5});
    LoadJob oct;
    oct.kind = LoadKind::Oct;
    oct.path = "/held/a.tif";
    oct.volumeLoader = [volume](const QString&, const ProgressCallback& progress) {
        for (int page = 0; page < 5000; ++page) progress(page * 100 / 5000, QStringLiteral("page"));
        return volume;
    };
    LoadJob octa = oct;
    octa.kind = LoadKind::Octa;

    std::vector<std::pair<int, QString>> reports;
    std::vector<LoadKind> early;
    int reportsBeforeEnd = -1;
    std::optional<LoadResult> result;
    VolumeLoadCallbacks callbacks;
    callbacks.progress = [&](int percent, const QString& text) { reports.emplace_back(percent, text); };
    callbacks.partial = [&](LoadKind kind, const ArrayPtr& v) {
        EXPECT_FALSE(result) << "an early volume after the end";
        EXPECT_TRUE(v);
        early.push_back(kind);
    };
    callbacks.finished = [&](LoadResult r) {
        reportsBeforeEnd = static_cast<int>(reports.size());
        result = std::move(r);
    };
    callbacks.failed = [](const qorvex::workers::JobFailure& f) { ADD_FAILURE() << f.message.toStdString(); };
    QObject context;
    startVolumeLoad(&context, {oct, octa}, std::move(callbacks));
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));

    // The OCTA volume, read last, comes with the end of the load.
    EXPECT_EQ(early, (std::vector<LoadKind>{LoadKind::Oct}));
    ASSERT_TRUE(result->oct && result->octa);
    // Ten thousand page reports become a handful; every text change and the
    // end of each file but the last still come through.
    EXPECT_LT(reportsBeforeEnd, 200);
    int pageTexts = 0, fileEnds = 0;
    for (const auto& [percent, text] : reports) {
        pageTexts += text == QLatin1String("page");
        fileEnds += text.startsWith(QLatin1String("Read "));
    }
    EXPECT_GE(pageTexts, 2);
    EXPECT_EQ(fileEnds, 1);
    EXPECT_FALSE(reports.back().second.startsWith(QLatin1String("Read ")));
}

}  // namespace
