/*
 * Runs load jobs from the read to the finished LoadResult, partly on files written to the scratch
 * folder and partly with loaders made up in the test. Each job fills the member that belongs to
 * its kind, while a LoadControl carries the cancel request in and progress and finished volumes
 * out. A volume that cannot be read or has an unusable shape or type ends the load with an error
 * that names the file. A segmentation job that fails, or a file that yields nothing, is listed in
 * unread and the load goes on. Recorder keeps the reports so that tests can check their order and
 * content.
 */
#include "loading/load_jobs.h"
#include "scratch.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QElapsedTimer>
#include <QFile>

#include <limits>

#include <matio.h>

using namespace strataview::loading;
using namespace qorvex;
using loading_test::array;
using loading_test::ramp;

namespace {

// Collects what a load reports, in order of arrival. cancel is the answer given whenever the load
// asks, so a test can change it in the middle of a read.
struct Recorder {
    std::vector<int> percents;
    QStringList texts;
    std::vector<std::pair<LoadKind, ArrayPtr>> partials;
    bool cancel = false;
    // The three callbacks are, in order, the cancel question, progress and a finished volume. They
    // hold a pointer to this Recorder, so it must stay in place for as long as the load runs.
    LoadControl control() {
        return {[this] { return cancel; },
                [this](int p, const QString& text) {
                    percents.push_back(p);
                    texts << text;
                },
                [this](LoadKind k, const ArrayPtr& v) { partials.emplace_back(k, v); }};
    }
};

class LoadJobs : public loading_test::Scratch {};

TEST_F(LoadJobs, BuiltinJobsReadCleanAndRangeEachFile) {
    const ArrayPtr oct = ramp<std::uint16_t>({3, 8, 5});
    // 3 x 8 x 5 = 120 cells. The finite values are 2 and a single 9, so the 0 in the expected
    // range can only come from the cleaned NaN.
    std::vector<float> flow(120, 2.0f);
    flow[7] = std::numeric_limits<float>::quiet_NaN();
    flow[8] = 9.0f;
    const ArrayPtr octa = array<float>({3, 8, 5}, flow);
    FileIO::write_stack_image_file(file("a.tif"), oct);
    FileIO::write_mat_file(file("a.mat"), ValueDict{{"octa", octa}});
    const CurveSetPtr set = create_zero_curve(3, 8, 5);
    FileIO::write_curve_qvd_file(file("a.qvd"), set);

    Recorder rec;
    const LoadResult r = runLoadJobs(
        {builtinJob(LoadKind::Oct, file("a.tif")), builtinJob(LoadKind::Octa, file("a.mat")),
         builtinJob(LoadKind::Seg, file("a.qvd"))},
        rec.control());
    EXPECT_FALSE(r.cancelled);
    ASSERT_TRUE(r.oct && r.octa && r.curve);
    EXPECT_TRUE(arraysEqual(*r.oct, *oct));
    EXPECT_EQ(r.oct_range, (Range{0, 119}));
    EXPECT_TRUE(r.oct_roi);
    // The region of interest belongs to the OCT volume; a load of OCTA alone leaves it unset.
    EXPECT_FALSE(runLoadJobs({builtinJob(LoadKind::Octa, file("a.mat"))}, {}).oct_roi);
    EXPECT_EQ(r.octa->toVector<double>()[7], 0.0);  // NaN cleaned
    EXPECT_EQ(r.octa_range, (Range{0, 9}));
    EXPECT_EQ(r.curve->curves.size(), set->curves.size());
    EXPECT_TRUE(r.unread.empty());
    // Three jobs but two partial reports: volumes are handed on as soon as they are ready, the
    // curve set only with the result.
    ASSERT_EQ(rec.partials.size(), 2u);
    EXPECT_EQ(rec.partials[0].first, LoadKind::Oct);
    // The pointers are compared, so the volume handed on early is the very array of the result and
    // no copy.
    EXPECT_EQ(rec.partials[0].second, r.oct);
    EXPECT_EQ(rec.partials[1].first, LoadKind::Octa);
    ASSERT_FALSE(rec.percents.empty());
    EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
    // No report reaches 100, not even one from the last job.
    EXPECT_LE(rec.percents.back(), 99);
    // The end of each file but the last is told; the last ends with the load.
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("Read a.mat")));
    EXPECT_FALSE(rec.texts.contains(QStringLiteral("Read a.qvd")));
}

// A MAT v7.3 file of `values` (MATLAB shape `dims`, column-major), stored
// uncompressed so that it is read in blocks of planes and rows on several
// threads.
template <class T>
void writeMat73(const QString& path, std::size_t (&dims)[3], std::vector<T> values, matio_classes cls, matio_types type) {
    mat_t* mat = Mat_CreateVer(QFile::encodeName(path).constData(), nullptr, MAT_FT_MAT73);
    // An ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_NE(mat, nullptr);
    // matio receives an untyped pointer and trusts cls and type, so both must match T; a wrong
    // pair would misread the buffer. The final 0 makes it copy the data.
    matvar_t* v = Mat_VarCreate("oct", cls, type, 3, dims, values.data(), 0);
    ASSERT_EQ(Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE), 0);
    Mat_VarFree(v);
    Mat_Close(mat);
}

// The built-in readers summarise a TIFF stack or a v7.3 volume while they
// read it; the load comes out as when the volume is summarised after the read.
TEST_F(LoadJobs, SummaryFoundWhileReadingLoadsAsOneFoundAfter) {
    // Frames x rows x A-scans with a bright band of rows, as a retina.
    const Shape shape{4, 48, 16};
    std::vector<float> scan(static_cast<std::size_t>(shapeSize(shape)));
    for (std::size_t i = 0; i < scan.size(); ++i) {
        // 16 A-scans make up a row and 48 rows a frame. Cell 300 lies in row 300 / 16 = 18, the
        // first bright one, and gets 900 + 300 % 13 = 901.
        const std::size_t row = i / 16 % 48;
        scan[i] = (row >= 18 && row < 30 ? 900.0f : 40.0f) + static_cast<float>(i % 13);
    }
    std::vector<float> holes = scan;
    holes[5] = std::numeric_limits<float>::quiet_NaN();
    holes[700] = std::numeric_limits<float>::infinity();
    // Taken from scan and not from holes, because turning NaN or infinity into an integer is
    // undefined.
    std::vector<std::uint16_t> counts(scan.begin(), scan.end());
    FileIO::write_stack_image_file(file("counts.tif"), array<std::uint16_t>(shape, counts));
    FileIO::write_stack_image_file(file("holes.tif"), array<float>(shape, holes));
    // Frames x rows x A-scans (64 x 256 x 130), large enough to come in
    // blocks cut along the rows as well as the A-scans.
    std::size_t dims[3] = {64, 256, 130};
    std::vector<std::uint16_t> counts73(dims[0] * dims[1] * dims[2]);
    for (std::size_t i = 0; i < counts73.size(); ++i) {
        // MATLAB order runs along the frames first, so the row is found by dividing by 64. Cell
        // 5760 lies in row 5760 / 64 = 90, where the bright band begins.
        const std::size_t row = i / dims[0] % dims[1];
        counts73[i] = static_cast<std::uint16_t>((row >= 90 && row < 150 ? 3000 : 200) + i % 61);
    }
    std::vector<float> holes73(counts73.begin(), counts73.end());
    holes73[11] = std::numeric_limits<float>::quiet_NaN();
    // The two bad values lie at opposite ends of the volume, so the count of 2 must be put
    // together from blocks far apart.
    holes73[holes73.size() - 5] = -std::numeric_limits<float>::infinity();
    ASSERT_NO_FATAL_FAILURE(writeMat73(file("counts73.mat"), dims, counts73, MAT_C_UINT16, MAT_T_UINT16));
    ASSERT_NO_FATAL_FAILURE(writeMat73(file("holes73.mat"), dims, holes73, MAT_C_SINGLE, MAT_T_SINGLE));
    for (const char* name : {"counts.tif", "holes.tif", "counts73.mat", "holes73.mat"}) {
        const QString path = file(name);
        // Without a summary from the reader, both loads below would take the same path and their
        // agreement would prove nothing.
        ASSERT_TRUE(readOCTVolume(path).summary) << name;
        const LoadResult whileRead = runLoadJobs({builtinJob(LoadKind::Oct, path)}, {});
        LoadJob afterRead = builtinJob(LoadKind::Oct, path);
        // Reading the same file through loadOCTFile makes this the load whose volume is summarised
        // after the read.
        afterRead.volumeLoader = [](const QString& p, const ProgressCallback& progress) { return loadOCTFile(p, progress); };
        const LoadResult r = runLoadJobs({afterRead}, {});
        ASSERT_TRUE(whileRead.oct && r.oct) << name;
        EXPECT_TRUE(arraysEqual(*whileRead.oct, *r.oct)) << name;
        EXPECT_EQ(whileRead.oct_range, r.oct_range) << name;
        EXPECT_EQ(whileRead.oct_roi, r.oct_roi) << name;
        ASSERT_EQ(whileRead.replaced.size(), r.replaced.size()) << name;
        // The two files without bad values have no entry here, so there is no first one to
        // compare.
        if (!r.replaced.empty()) {
            EXPECT_EQ(whileRead.replaced[0].count, r.replaced[0].count) << name;
        }
    }
    // Two loads that both fell back to the full height would also agree, so the region must be
    // shown to be narrower than all 48 rows.
    EXPECT_NE(runLoadJobs({builtinJob(LoadKind::Oct, file("counts.tif"))}, {}).oct_roi, (std::pair{0, 48}));
    EXPECT_EQ(runLoadJobs({builtinJob(LoadKind::Oct, file("holes.tif"))}, {}).replaced.at(0).count, 2);
    EXPECT_NE(runLoadJobs({builtinJob(LoadKind::Oct, file("counts73.mat"))}, {}).oct_roi, (std::pair{0, 256}));
    EXPECT_EQ(runLoadJobs({builtinJob(LoadKind::Oct, file("holes73.mat"))}, {}).replaced.at(0).count, 2);
}

TEST_F(LoadJobs, ItemsThatReadAsNothingAreNamed) {
    // Neither job throws. Both members stay null, and the unread items keep the order of the jobs.
    const LoadResult r = runLoadJobs(
        {builtinJob(LoadKind::Oct, touch("a.img")), builtinJob(LoadKind::Seg, touch("a.txt"))}, {});
    EXPECT_EQ(r.oct, nullptr);
    EXPECT_EQ(r.curve, nullptr);
    ASSERT_EQ(r.unread.size(), 2u);
    EXPECT_EQ(r.unread[0].kind, LoadKind::Oct);
    EXPECT_EQ(r.unread[1].kind, LoadKind::Seg);
    EXPECT_EQ(loadedStatusText(r.unread), "Data Loaded (could not read OCT file 'a.img' (it holds no usable data); "
                                          "segmentation file 'a.txt' (it holds no usable data))");
    EXPECT_EQ(loadedStatusText({}), "Data Loaded");
}

TEST_F(LoadJobs, OneInfinityIsReplacedAndNamedNotTheWholeVolumeZeroed) {
    std::vector<float> flow(3 * 8 * 5);
    // The values run from 1 to 7. Cell 11 would hold 1 + 11 % 7 = 5 and is overwritten with
    // infinity; its neighbour, cell 12, holds 6 and must stay so.
    for (std::size_t i = 0; i < flow.size(); ++i) flow[i] = 1.0f + static_cast<float>(i % 7);
    flow[11] = std::numeric_limits<float>::infinity();
    FileIO::write_mat_file(file("inf.mat"), ValueDict{{"oct", array<float>({3, 8, 5}, flow)}});
    const LoadResult r = runLoadJobs({builtinJob(LoadKind::Oct, file("inf.mat"))}, {});
    ASSERT_TRUE(r.oct);
    const auto shown = r.oct->toVector<double>();
    EXPECT_EQ(shown[11], 7.0);  // the largest finite value
    EXPECT_EQ(shown[12], flow[12]);
    // The replacement is a value the volume already holds, so it does not widen the range. A NaN,
    // in contrast, becomes 0 and can lower the minimum.
    EXPECT_EQ(r.oct_range, (Range{1, 7}));
    ASSERT_EQ(r.replaced.size(), 1u);
    EXPECT_EQ(r.replaced[0].count, 1);
    EXPECT_EQ(replacedValuesNote(r.replaced), "1 non-finite value of the OCT file replaced for display");
    EXPECT_EQ(replacedValuesNote({{LoadKind::Oct, "a", 3}, {LoadKind::Octa, "b", 2}}),
              "3 non-finite values of the OCT file replaced for display, "
              "2 non-finite values of the OCTA file replaced for display");
    EXPECT_TRUE(replacedValuesNote({}).isEmpty());
    EXPECT_TRUE(runLoadJobs({builtinJob(LoadKind::Oct, file("inf.mat"))}, {}).oct_roi);
}

TEST_F(LoadJobs, DamagedSegmentationDoesNotStopTheVolume) {
    FileIO::write_stack_image_file(file("a.tif"), ramp<std::uint8_t>({2, 4, 4}));
    // The JSON text breaks off after its first key. The failure ends up as a reason in unread, and
    // the volume read before it is kept.
    const LoadResult r = runLoadJobs(
        {builtinJob(LoadKind::Oct, file("a.tif")), builtinJob(LoadKind::Seg, touch("a.json", "{\"curves\": "))}, {});
    EXPECT_TRUE(r.oct);
    EXPECT_EQ(r.curve, nullptr);
    ASSERT_EQ(r.unread.size(), 1u);
    EXPECT_FALSE(r.unread[0].reason.isEmpty());
}

// A volume that must be refused. make builds the array only when its test runs, and name becomes
// part of the test name, so it must be unique and made of letters, digits or underscores.
struct BadVolume {
    const char* name;
    std::function<ArrayPtr()> make;
};

class WrongVolumesFail : public LoadJobs, public ::testing::WithParamInterface<BadVolume> {};

TEST_P(WrongVolumesFail, BeforeAnythingIsReported) {
    LoadJob job;
    job.kind = LoadKind::Oct;
    job.path = "/d/scan.img";
    // The loader ignores its path, so the file need not exist; the path serves only the error
    // text.
    job.volumeLoader = [&](const QString&, const ProgressCallback&) { return GetParam().make(); };
    Recorder rec;
    try {
        runLoadJobs({job}, rec.control());
        FAIL() << "accepted";
    } catch (const HostError& e) {
        EXPECT_TRUE(e.message().contains("scan.img")) << e.what();
    }
    // The shape and type are checked before the partial report, so a receiver that shows volumes
    // early never gets one of these arrays.
    EXPECT_TRUE(rec.partials.empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, WrongVolumesFail,
                         ::testing::Values(BadVolume{"2d", [] { return ramp<std::uint8_t>({4, 4}); }},
                                           BadVolume{"4d", [] { return ramp<std::uint8_t>({2, 2, 2, 2}); }},
                                           BadVolume{"empty", [] { return NdArray::zeros(DType::UInt8, {0, 4, 4}); }},
                                           BadVolume{"bool", [] { return NdArray::zeros(DType::Bool, {2, 2, 2}); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadJobs, ReaderErrorsNameTheFile) {
    FileIO::write_stack_image_file(file("cut.tif"), ramp<std::uint16_t>({6, 32, 32}));
    QFile f(file("cut.tif"));
    // The pixels alone need 6 x 32 x 32 x 2 = 12288 bytes, so 100 bytes cannot hold them.
    ASSERT_TRUE(f.resize(100));
    try {
        runLoadJobs({builtinJob(LoadKind::Oct, file("cut.tif"))}, {});
        FAIL() << "a truncated file was read";
    } catch (const HostError& e) {
        EXPECT_TRUE(e.message().startsWith("Could not read the OCT file 'cut.tif'")) << e.what();
    }
}

TEST_F(LoadJobs, CancelStopsBetweenJobsAndAfterARead) {
    int reads = 0;
    Recorder rec;
    LoadJob job;
    job.kind = LoadKind::Oct;
    job.path = "a";
    job.volumeLoader = [&](const QString&, const ProgressCallback&) {
        ++reads;
        rec.cancel = true;  // the user presses Cancel during the first read
        return ramp<std::uint8_t>({2, 2, 2});
    };
    // The copy shares the captured references, so a read by the second job would also count in
    // reads.
    LoadJob second = job;
    second.kind = LoadKind::Octa;
    // The first read is allowed to finish and the request is noticed afterwards. If the second job
    // ran, reads would be 2.
    const LoadResult r = runLoadJobs({job, second}, rec.control());
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(reads, 1);
    Recorder early;
    // A request that is already standing when the load begins must end it as cancelled too.
    early.cancel = true;
    EXPECT_TRUE(runLoadJobs({job}, early.control()).cancelled);
}

TEST_F(LoadJobs, GroupItemsAreCheckedCleanedAndRanged) {
    LoadJob job;
    job.kind = LoadKind::Group;
    job.path = "/d/b.qvdimage";
    // Group loaders return plain values, so the load has to apply the same checks and cleaning as
    // for single volumes. NaN becomes 0, which is why the range starts at 0 and not at 1.
    job.group.oct = [] { return Value(array<double>({1, 2, 2}, {1, std::numeric_limits<double>::quiet_NaN(), 4, 4})); };
    // The set may come wrapped in a "curve" entry, as in a workspace.
    job.group.seg = [] { return ValueDict{{"curve", create_zero_curve(1, 2, 2)->toValue()}}; };
    const LoadResult r = runLoadJobs({job}, {});
    ASSERT_TRUE(r.group);
    EXPECT_EQ(r.group->oct->toVector<double>(), (std::vector<double>{1, 0, 4, 4}));
    EXPECT_EQ(r.group->oct_range, (Range{0, 4}));
    EXPECT_EQ(r.group->octa, nullptr);
    ASSERT_TRUE(r.group->seg);

    // The members stand in the order oct, octa, seg: a 2-D volume, text in place of a volume, a
    // dictionary that is no curve set, and a loader that throws. In a group a bad segmentation
    // ends the load as well, unlike in a job of its own.
    for (const auto& bad : std::vector<GroupData>{
             {[] { return Value(ramp<std::uint8_t>({3, 3})); }, {}, {}},
             {{}, [] { return Value("text"); }, {}},
             {{}, {}, [] { return Value(ValueDict{{"curves", 1}}); }},
             {[]() -> Value { throw HostError(std::string("payload unreadable")); }, {}, {}}}) {
        job.group = bad;
        try {
            runLoadJobs({job}, {});
            // This failure does not leave the test, so the remaining bad groups are still tried.
            ADD_FAILURE() << "a bad group item was accepted";
        } catch (const HostError& e) {
            EXPECT_TRUE(e.message().contains("b.qvdimage")) << e.what();
        }
    }
}

TEST_F(LoadJobs, LoadersOfValuesAcceptOnlyTheirKind) {
    // The wrapper turns a loader of untyped values into a typed one. A null value means nothing
    // was read and gives a null volume; a value of the wrong type throws.
    const VolumeLoader vol = volumeLoaderOfValues([](const QString& p, const ProgressCallback&) -> Value {
        if (p == "none") return Value();
        if (p == "list") return ValueList{1, 2};
        return ramp<std::uint8_t>({2, 2, 2});
    });
    EXPECT_EQ(vol("none", {}).volume, nullptr);
    EXPECT_THROW(vol("list", {}), ValueError);
    EXPECT_TRUE(vol("array", {}).volume);
    const CurveLoader curves = curveLoaderOfValues([](const QString& p, const ProgressCallback&) -> Value {
        if (p == "none") return Value();
        // A volume size without curves is not a curve set.
        if (p == "bad") return ValueDict{{"volume_size", ValueList{1, 1, 1}}};
        return ValueDict{{"curve", create_zero_curve(1, 2, 3)->toValue()}};
    });
    EXPECT_EQ(curves("none", {}), nullptr);
    EXPECT_THROW(curves("bad", {}), ValueError);
    EXPECT_TRUE(curves("wrapped", {}));
    // A loader script that hands a segmentation job something else is named.
    LoadJob job;
    job.kind = LoadKind::Seg;
    job.path = "bad";
    // The ValueError thrown by this loader does not leave the load; its text becomes the reason of
    // the unread item.
    job.curveLoader = curves;
    const LoadResult r = runLoadJobs({job}, {});
    EXPECT_EQ(r.curve, nullptr);
    ASSERT_EQ(r.unread.size(), 1u);
    EXPECT_TRUE(r.unread[0].reason.contains("curve set"));
}

// A reader reports per page: what it reports goes on a few times a second,
// its last report always, and the load's own reports (file begins, and ends
// but the last) each.
TEST_F(LoadJobs, ReaderReportsArePacedAndTheLastOneGoesOn) {
    // With 3000 pages, 30 reports in a row carry the same percentage, far more than are worth
    // passing on.
    constexpr int pages = 3000;
    qint64 readMs = 0;
    LoadJob job;
    job.kind = LoadKind::Oct;
    job.path = "/d/a.tif";
    job.volumeLoader = [&](const QString&, const ProgressCallback& progress) {
        QElapsedTimer t;
        t.start();
        for (int page = 1; page <= pages; ++page)
            progress(page * 100 / pages, QStringLiteral("Reading page %1 of %2").arg(page).arg(pages));
        // Measured inside the loader, so the bound below rests on the time in which reports could
        // arrive.
        readMs = t.elapsed();
        return ramp<std::uint8_t>({2, 2, 2});
    };
    Recorder rec;
    runLoadJobs({job}, rec.control());
    const QStringList pageReports = rec.texts.filter(QStringLiteral("Reading page"));
    // One report for each 40 ms plus two. A read of 400 ms may pass on at most 12, and even one
    // too short to measure may pass on 2, such as its first and last.
    EXPECT_LE(pageReports.size(), readMs / 40 + 2) << readMs << " ms";
    ASSERT_FALSE(pageReports.isEmpty());
    // arg fills both places of %1, giving "3000 of 3000".
    EXPECT_EQ(pageReports.back(), QStringLiteral("Reading page %1 of %1").arg(pages));
    EXPECT_EQ(rec.texts.front(), QStringLiteral("Reading a.tif..."));
    // With a single job, no end-of-file report follows the reader's last one.
    EXPECT_EQ(rec.texts.back(), pageReports.back());
    EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
}

TEST_F(LoadJobs, PayloadJobsHandBackTheLoadersValue) {
    LoadJob job;
    job.kind = LoadKind::QvdMatDrop;
    job.path = "x.qvd";
    job.payloadLoader = [](const QString&, const ProgressCallback& progress) {
        progress(50, "half");
        return Value(ValueDict{{"kind", "dict"}});
    };
    Recorder rec;
    const LoadResult r = runLoadJobs({job}, rec.control());
    // The value is handed back as the loader made it; a dictionary with nothing but a kind is not
    // refused.
    ASSERT_TRUE(r.qvd_mat_drop.isDict());
    EXPECT_EQ(r.qvd_mat_drop.asDict().value("kind").asText(), "dict");
    // The loader's 50 arrives as 49, in line with a scale that ends at 99: 50 x 99 / 100 = 49.5,
    // cut to 49.
    EXPECT_NE(std::find(rec.percents.begin(), rec.percents.end(), 49), rec.percents.end());
}

}  // namespace
