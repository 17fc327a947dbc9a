/*
 * Checks the path of a volume from a file to what the views can show. The readers go by the file
 * extension and return a (frames, rows, A-scans) array, null for a file they do not handle, or
 * throw when the file is damaged or needs a script. Further tests cover the steps after reading:
 * asGrayscaleVolume reduces colour, sanitizeFloatVolume and dataIntensityRange deal with
 * non-finite values, and volumeProblem words a refusal. Last, cleanVolume, which gives the cleaned
 * volume, its range and its depth summary together, is compared with those separate functions on
 * the same input.
 */
#include "loading/auto_roi.h"
#include "loading/volume_readers.h"
#include "scratch.h"

#include "phantom.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/value.h"
#include "qorvex/utils/fileIO.h"

#include <QDir>

#include <tiffio.h>

#include <cmath>
#include <limits>

using namespace strataview::loading;
using namespace qorvex;
using loading_test::array;
using loading_test::ramp;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class VolumeReaders : public loading_test::Scratch {};

TEST_F(VolumeReaders, TiffStackReadsAsItsVolumeWithCaseFreeExtension) {
    const ArrayPtr v = ramp<std::uint16_t>({4, 6, 5});
    for (const QString name : {"scan.tif", "scan2.TIFF"}) {
        FileIO::write_stack_image_file(file(name), v);
        for (const auto& read : {&loadOCTFile, &loadOCTAFile}) {
            // Default arguments do not apply through a function pointer, so the empty progress
            // callback is passed by hand.
            const ArrayPtr got = read(file(name), {});
            ASSERT_TRUE(got) << name.toStdString();
            EXPECT_EQ(got->shape(), v->shape());
            EXPECT_EQ(got->dtype(), DType::UInt16);
            EXPECT_TRUE(arraysEqual(*got, *v));
        }
    }
}

TEST_F(VolumeReaders, SinglePageTiffGetsAFrameAxisAndProgressIsForwarded) {
    // Written as one page of 7 by 9, the volume must come back with its leading axis of 1 and not
    // as a plain image.
    const ArrayPtr page = ramp<std::uint8_t>({1, 7, 9});
    FileIO::write_stack_image_file(file("one.tif"), page);
    int calls = 0;
    const ArrayPtr got = loadOCTFile(file("one.tif"), [&](int, const QString&) { ++calls; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->shape(), (Shape{1, 7, 9}));
    EXPECT_TRUE(arraysEqual(*got, *page));
    EXPECT_GT(calls, 0);
}

TEST_F(VolumeReaders, MatVolumesComeFromTheirOwnVariables) {
    const ArrayPtr oct = ramp<std::uint16_t>({3, 4, 5});
    const ArrayPtr octa = ramp<float>({3, 4, 5});
    // Both volumes share one file and one shape, so each reader has to choose by variable name.
    FileIO::write_mat_file(file("scan.mat"), ValueDict{{"oct", oct}, {"octa", octa}});
    const ArrayPtr gotOct = loadOCTFile(file("scan.mat"));
    const ArrayPtr gotOcta = loadOCTAFile(file("scan.mat"));
    ASSERT_TRUE(gotOct && gotOcta);
    EXPECT_TRUE(arraysEqual(*gotOct, *oct));
    EXPECT_TRUE(arraysEqual(*gotOcta, *octa));
}

// A file name and the reader to try on it: loadOCTFile when octReader is true, loadOCTAFile
// otherwise.
struct NoneCase {
    const char* name;
    bool octReader;
};

class ReaderGivesNone : public VolumeReaders, public ::testing::WithParamInterface<NoneCase> {};

TEST_P(ReaderGivesNone, ForFilesItDoesNotRead) {
    const auto& c = GetParam();
    // The file is created first, so null here comes from its name and not from a missing file.
    const QString path = touch(QString::fromLatin1(c.name));
    EXPECT_EQ(c.octReader ? loadOCTFile(path) : loadOCTAFile(path), nullptr);
}

// The two readers know different extensions: the OCTA reader gives null for .foct and the OCT
// reader for .ssada, although the other one answers each with a HostError. The bare name .tif is
// not read as a TIFF either.
INSTANTIATE_TEST_SUITE_P(Extensions, ReaderGivesNone,
                         ::testing::Values(NoneCase{"a.img", true}, NoneCase{"a.img", false}, NoneCase{"a.qvd", false},
                                           NoneCase{"a.ioct", false}, NoneCase{"a.foct", false},
                                           NoneCase{"a.ssada", true}, NoneCase{"a.octa", true},
                                           NoneCase{"a.txt", true}, NoneCase{".tif", true}));

TEST_F(VolumeReaders, MissingFilesAndFoldersGiveNoneWithoutReading) {
    // A ".foct" reader would throw: none proves it was never called.
    EXPECT_EQ(loadOCTFile(file("missing.foct")), nullptr);
    EXPECT_EQ(loadOCTFile(QString()), nullptr);
    // The folder has a TIFF extension, so the extension alone must not decide that a path is read.
    QDir(m_dir.path()).mkdir("folder.tif");
    EXPECT_EQ(loadOCTFile(file("folder.tif")), nullptr);
    EXPECT_EQ(loadOCTAFile(file("folder.tif")), nullptr);
}

TEST_F(VolumeReaders, VendorFormatsReportThatAScriptIsNeeded) {
    EXPECT_THROW(loadOCTFile(touch("a.FOCT")), HostError);
    EXPECT_THROW(loadOCTFile(touch("a.oct")), HostError);
    EXPECT_THROW(loadOCTAFile(touch("a.ssada")), HostError);
}

TEST_F(VolumeReaders, DamagedTiffFails) {
    FileIO::write_stack_image_file(file("scan.tif"), ramp<std::uint16_t>({4, 16, 16}));
    QFile f(file("scan.tif"));
    // Half of the file may still hold some whole pages or no readable directory at all, depending
    // on where they were written. Both a volume of fewer than 4 frames and a HostError are
    // accepted.
    ASSERT_TRUE(f.resize(f.size() / 2));
    // Pages cut off by the truncation are lost; a page read whole is never partial.
    try {
        const ArrayPtr got = loadOCTFile(file("scan.tif"));
        ASSERT_TRUE(got);
        EXPECT_LT(got->dim(0), 4);
        EXPECT_EQ(got->dim(1), 16);
    } catch (const HostError&) {
    }
    // One page has 16 * 16 * 2 = 512 bytes of samples; with 64 bytes left, an error is the one
    // accepted result.
    ASSERT_TRUE(f.resize(64));
    EXPECT_THROW(loadOCTFile(file("scan.tif")), HostError);
}

// `pages` (N, H, W, S) of 8-bit samples as a TIFF stack, the samples of a
// page interleaved or stored as separate planes.
void writeColourTiff(const QString& path, const ArrayPtr& pages, bool separate) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    // A failed ASSERT ends this helper but not the calling test, which then goes on to read
    // whatever is on disk.
    ASSERT_NE(t, nullptr);
    const auto n = pages->dim(0), h = pages->dim(1), w = pages->dim(2), s = pages->dim(3);
    const std::vector<std::uint8_t> v = pages->toVector<std::uint8_t>();
    for (std::int64_t p = 0; p < n; ++p) {
        // TIFFWriteDirectory at the end of the loop starts a new directory with default tags, so
        // each page sets its tags again.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        // A MINISBLACK page accounts for one sample, so the second has to be declared as an extra
        // one.
        if (s == 2) {
            const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
        }
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // One strip holds all rows, so an interleaved page is strip 0, and with separate planes
        // strip c is plane c.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(h));
        const std::uint8_t* page = v.data() + p * h * w * s;
        if (separate) {
            for (std::int64_t c = 0; c < s; ++c) {
                std::vector<std::uint8_t> plane(static_cast<std::size_t>(h * w));
                // Sample c of pixel i sits at i * s + c: with 3 samples, the green value of pixel
                // 2 is page[7].
                for (std::int64_t i = 0; i < h * w; ++i) plane[static_cast<std::size_t>(i)] = page[i * s + c];
                ASSERT_GE(TIFFWriteEncodedStrip(t, static_cast<tstrip_t>(c), plane.data(), static_cast<tmsize_t>(plane.size())), 0);
            }
        } else {
            ASSERT_GE(TIFFWriteEncodedStrip(t, 0, const_cast<std::uint8_t*>(page), static_cast<tmsize_t>(h * w * s)), 0);
        }
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
}

// Colour stacks load as their grey volume (N, H, W), one or many pages,
// whether their samples are interleaved or stored as separate planes; pages
// of two samples are refused saying why.
TEST_F(VolumeReaders, ColourTiffStacksLoadAsTheirGreyVolume) {
    for (const std::int64_t pages : {4, 1}) {
        const ArrayPtr colours = ramp<std::uint8_t>({pages, 6, 5, 3});
        // The expected volume comes from asGrayscaleVolume itself, so this test checks the reading
        // of the layouts; the weights have their own test below.
        const ArrayPtr grey = asGrayscaleVolume(colours);
        ASSERT_EQ(grey->shape(), (Shape{pages, 6, 5}));
        for (const bool separate : {true, false}) {
            SCOPED_TRACE(testing::Message() << pages << (separate ? " pages in separate planes" : " interleaved pages"));
            const QString path = file(separate ? "planes.tif" : "interleaved.tif");
            writeColourTiff(path, colours, separate);
            for (const auto& read : {&loadOCTFile, &loadOCTAFile, &loadTiffVolume}) {
                const ArrayPtr got = read(path, {});
                ASSERT_TRUE(got);
                EXPECT_EQ(got->shape(), grey->shape());
                EXPECT_TRUE(arraysEqual(*got, *grey));
            }
            const ReadVolume read = readOCTVolume(path);
            ASSERT_TRUE(read.volume);
            EXPECT_TRUE(arraysEqual(*read.volume, *grey));
        }
    }
    const QString twoSamples = file("two.tif");
    writeColourTiff(twoSamples, ramp<std::uint8_t>({3, 6, 5, 2}), true);
    // The message is checked as well as the type, hence the explicit catch. An exception of
    // another type escapes it and fails the test.
    try {
        loadOCTFile(twoSamples);
        ADD_FAILURE() << "pages of two samples were read";
    } catch (const ValueError& e) {
        EXPECT_TRUE(e.message().contains("at least three channels")) << e.what();
    }
}

TEST(GrayscaleVolume, ShapesFollowTheColourRule) {
    struct Case {
        Shape in;
        std::optional<Shape> out;
    };
    // Three axes can mean either thing: (8, 8, 3) and (8, 8, 4) are one colour page, while (3, 8,
    // 8) and even the small (2, 2, 3) are grey stacks. Four axes are a colour stack; one or five
    // axes give null.
    const std::vector<Case> cases{
        {{5, 6}, Shape{1, 5, 6}},          {{8, 8, 3}, Shape{1, 8, 8}},     {{8, 8, 4}, Shape{1, 8, 8}},
        {{3, 8, 8}, Shape{3, 8, 8}},       {{2, 2, 3}, Shape{2, 2, 3}},     {{10, 6, 6, 3}, Shape{10, 6, 6}},
        {{4}, std::nullopt},               {{1, 2, 2, 3, 3}, std::nullopt},
    };
    for (const auto& c : cases) {
        const ArrayPtr in = NdArray::zeros(DType::UInt8, c.in);
        const ArrayPtr out = asGrayscaleVolume(in);
        if (!c.out) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(out->shape(), *c.out) << shapeText(c.in).toStdString();
        EXPECT_EQ(out->dtype(), DType::UInt8);
    }
    EXPECT_EQ(asGrayscaleVolume(nullptr), nullptr);
    const ArrayPtr grey = NdArray::zeros(DType::UInt8, {3, 8, 8});
    EXPECT_EQ(asGrayscaleVolume(grey), grey);  // a grey stack is returned itself
    const ArrayPtr page = ramp<std::uint8_t>({4, 5});
    EXPECT_EQ(asGrayscaleVolume(page)->buffer(), page->buffer());  // a view, not a copy
}

TEST(GrayscaleVolume, WeightsAreComputedInFloat32AndCutToTheType) {
    // Pixels: white, pure red, (37, 37, 37), (10, 20, 30) with alpha.
    const ArrayPtr img =
        array<std::uint8_t>({1, 2, 2, 4}, {255, 255, 255, 0, 255, 0, 0, 9, 37, 37, 37, 200, 10, 20, 30, 255});
    // The fourth sample has no effect: red gives 255 * 0.299 = 76.245, cut to 76, with an alpha of
    // 9. The last pixel gives 2.99 + 11.74 + 3.42 = 18.15, cut to 18.
    const ArrayPtr grey = asGrayscaleVolume(img);
    ASSERT_TRUE(grey);
    ASSERT_EQ(grey->shape(), (Shape{1, 2, 2}));
    // 37 * (0.299f + 0.587f + 0.114f) in float32 steps is 36.9999962: cut to 36.
    EXPECT_EQ(grey->toVector<int>(), (std::vector<int>{255, 76, 36, 18}));
    // A float volume keeps its fractions. The float32 weights need not add up to exactly 1, hence
    // the tolerance.
    const ArrayPtr f = asGrayscaleVolume(array<float>({1, 3, 3, 3}, std::vector<float>(27, 0.5f)));
    EXPECT_EQ(f->dtype(), DType::Float32);
    EXPECT_NEAR(f->toVector<double>()[0], 0.5, 1e-6);
    // Float32 cannot hold 4294967295 and rounds it to 4294967296, one past the type, so the result
    // has to be held at the type's maximum instead of overflowing.
    const ArrayPtr wide = asGrayscaleVolume(array<std::uint32_t>({1, 1, 1, 3}, {4294967295u, 4294967295u, 4294967295u}));
    EXPECT_EQ(wide->toVector<std::uint32_t>()[0], 4294967295u);
}

TEST(GrayscaleVolume, ColourStackWithTooFewChannelsFails) {
    // Four axes say colour, so two channels are an error and not null as for a wrong number of
    // axes.
    EXPECT_THROW(asGrayscaleVolume(NdArray::zeros(DType::UInt8, {10, 6, 6, 2})), ValueError);
}

TEST(SanitizeFloatVolume, TableOfCases) {
    struct Case {
        std::vector<double> in;
        std::vector<double> out;
        // True when the very same array must be returned, without a copy.
        bool same;
        std::int64_t replaced;
    };
    // One bad value never hides the others: infinities take the finite
    // extremes, NaN becomes 0; only a volume without a finite value is zeros.
    const std::vector<Case> cases{
        {{1, 2, 3}, {1, 2, 3}, true, 0},
        {{1, kNaN, 3}, {1, 0, 3}, false, 1},
        {{1, kInf, 3}, {1, 3, 3}, false, 1},
        {{1, -kInf, 3}, {1, 1, 3}, false, 1},
        {{kInf, 5, kNaN, -kInf, 2}, {5, 5, 0, 2, 2}, false, 3},
        {{kNaN, kNaN, kNaN}, {0, 0, 0}, false, 3},
        {{kInf, -kInf, kNaN}, {0, 0, 0}, false, 3},
    };
    // In {inf, 5, NaN, -inf, 2} the finite values run from 2 to 5, so infinity becomes 5, minus
    // infinity 2 and NaN 0, and 3 values count as replaced.
    for (const auto& c : cases) {
        for (const DType d : {DType::Float32, DType::Float64}) {
            const auto n = static_cast<std::int64_t>(c.in.size());
            const ArrayPtr in = array<double>({n}, c.in)->astype(d);
            const auto before = in->toVector<double>();
            // Starts at -1 so that a count left unwritten is told apart from a true 0.
            std::int64_t replaced = -1;
            const ArrayPtr out = sanitizeFloatVolume(in, &replaced);
            EXPECT_EQ(out == in, c.same);
            EXPECT_EQ(replaced, c.replaced);
            EXPECT_EQ(out->dtype(), d);
            EXPECT_EQ(out->toVector<double>(), c.out);
            const auto after = in->toVector<double>();
            // NaN differs from itself, so an unchanged NaN needs the isnan test.
            for (std::size_t i = 0; i < before.size(); ++i)  // the input is never written
                EXPECT_TRUE(before[i] == after[i] || (std::isnan(before[i]) && std::isnan(after[i])));
        }
    }
    const ArrayPtr ints = ramp<std::uint16_t>({2, 2, 2});
    // Integers cannot hold NaN or infinity, so the same array comes back. The count pointer may be
    // left out.
    EXPECT_EQ(sanitizeFloatVolume(ints), ints);
    const ArrayPtr empty = NdArray::zeros(DType::Float32, {0, 4, 4});
    EXPECT_EQ(sanitizeFloatVolume(empty), empty);
    EXPECT_EQ(sanitizeFloatVolume(nullptr), nullptr);
}

TEST(DataIntensityRange, TableOfCases) {
    struct Case {
        ArrayPtr in;
        Range out;
    };
    // NaN is skipped, so {NaN, 2, 5} gives (2, 5), but an infinity makes the whole range fall back
    // to (0, 1), as do null, empty and all-NaN input. A constant 7 is widened to (7, 8), so the
    // range keeps a width.
    const std::vector<Case> cases{
        {nullptr, {0, 1}},
        {NdArray::zeros(DType::Float32, {0, 3}), {0, 1}},
        {NdArray::full<std::uint8_t>({2, 2, 2}, 7), {7, 8}},
        {array<double>({3}, {kNaN, 2, 5}), {2, 5}},
        {array<double>({2}, {kNaN, kNaN}), {0, 1}},
        {array<double>({2}, {1, kInf}), {0, 1}},
        {array<std::int16_t>({3}, {-4, 0, 9}), {-4, 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(dataIntensityRange(c.in), c.out);
}

TEST(VolumeProblem, OnlyThreeAxisNonEmptyNumericVolumesTheViewsCanShowPass) {
    EXPECT_TRUE(volumeProblem(ramp<std::uint8_t>({2, 3, 4})).isEmpty());
    EXPECT_TRUE(volumeProblem(ramp<float>({1, 2, 2})).isEmpty());
    // 4096 frames, 2 rows and 4096 A-scans lie exactly on the limits, which are allowed.
    EXPECT_TRUE(volumeProblem(NdArray::zeros(DType::UInt8, {4096, 2, 4096})).isEmpty());
    // This shape breaks both limits, with 1 row and 67108864 A-scans; the message names the
    // minimum.
    EXPECT_EQ(volumeProblem(NdArray::zeros(DType::UInt8, {1, 1, 1 << 26})),
              "holds a volume of shape (1, 1, 67108864) that the views cannot show: the views need at least 2 rows and "
              "2 A-scans");
    EXPECT_EQ(volumeProblem(ramp<float>({3, 2, 1})),
              "holds a volume of shape (3, 2, 1) that the views cannot show: the views need at least 2 rows and 2 A-scans");
    EXPECT_EQ(volumeProblem(NdArray::zeros(DType::UInt8, {2, 4097, 2})),
              "holds a volume of shape (2, 4097, 2) that the views cannot show: the views show at most 4096 frames, rows "
              "and A-scans (it has 4097 rows)");
    EXPECT_FALSE(volumeProblem(nullptr).isEmpty());
    EXPECT_TRUE(volumeProblem(ramp<std::uint8_t>({3, 4})).contains("(3, 4)"));
    // A fourth axis is refused even when its length is 1 and it could be dropped.
    EXPECT_FALSE(volumeProblem(ramp<std::uint8_t>({2, 3, 4, 1})).isEmpty());
    EXPECT_FALSE(volumeProblem(NdArray::zeros(DType::UInt8, {2, 0, 4})).isEmpty());
    EXPECT_FALSE(volumeProblem(NdArray::zeros(DType::Bool, {2, 3, 4})).isEmpty());
}

}  // namespace

namespace {

// What the window shows of `v` and the region of interest found on it,
// element by element: the profile of plain loops, the region rule itself.
std::pair<int, int> roiOfPlainProfile(const ArrayPtr& v) {
    std::vector<double> sum(static_cast<std::size_t>(v->dim(1))), mean(sum.size());
    const auto values = v->toVector<double>();
    // Values come in row-major order, so i / dim(2) counts rows across all frames and the
    // remainder by dim(1) is the row within its frame. With 120 rows of 48 A-scans, element 5808
    // gives 121 % 120 = row 1.
    for (std::int64_t i = 0; i < v->size(); ++i) sum[static_cast<std::size_t>(i / v->dim(2) % v->dim(1))] += values[i];
    // A row is spread over all frames, so its sum covers dim(0) * dim(2) values, 5 * 48 = 240 for
    // the phantom below.
    for (std::size_t r = 0; r < sum.size(); ++r) mean[r] = sum[r] / static_cast<double>(v->dim(0) * v->dim(2));
    return DataProcessing::roi_of_depth_profile(mean);
}

}  // namespace

TEST(CleanVolume, OnePassGivesTheRangeAndRegionOfTheCleanedVolume) {
    strataview::phantom::PhantomOptions o;
    o.frames = 5;
    o.rows = 120;
    o.ascans = 48;
    const ArrayPtr grey = strataview::phantom::make_phantom(o).oct;
    const ArrayPtr f = grey->astype(DType::Float32);
    // Each damaged volume starts from its own copy, because f is itself one of the inputs; the
    // write through const_cast touches that copy alone.
    auto damaged = [&](std::vector<std::pair<std::int64_t, double>> at) {
        ArrayPtr c = f->copy();
        for (auto [i, x] : at) const_cast<float*>(c->origin<float>())[i] = static_cast<float>(x);
        return c;
    };
    const std::int64_t last = f->size() - 1;
    // Undamaged inputs of four types come first. The damage then sits on the first and last of the
    // 28800 elements as well as inside, such as element 3000 in row 62 of frame 0 (3000 / 48), so
    // a pass that misses an end is noticed.
    const std::vector<ArrayPtr> volumes{
        grey, f, grey->astype(DType::Float64), grey->astype(DType::Int32),
        damaged({{0, kNaN}, {77, kNaN}, {last, kNaN}}),
        damaged({{3000, kInf}}),
        damaged({{5, -kInf}, {last, kInf}, {9000, kNaN}}),
    };
    for (const auto& v : volumes) {
        const CleanVolume c = cleanVolume(v);
        std::int64_t replaced = -1;
        const ArrayPtr want = sanitizeFloatVolume(v, &replaced);
        ASSERT_TRUE(arraysEqual(*c.volume, *want));
        EXPECT_EQ(c.volume == v, replaced == 0);  // a finite volume is not copied
        EXPECT_EQ(c.replaced, replaced);
        EXPECT_EQ(c.range(), dataIntensityRange(want));
        EXPECT_EQ(autoRoi(c.summary), roiOfPlainProfile(want));
        // The summary and the cleaned volume must give the same rows, so a caller holding the
        // summary need not go over the data again.
        EXPECT_EQ(autoRoi(c.summary), autoRoi(want));
        EXPECT_LT(autoRoi(c.summary).second - autoRoi(c.summary).first, o.rows);  // the retina is found
    }
}

TEST(CleanVolume, VolumesWithoutAFiniteValueAreZerosAtFullHeight) {
    const ArrayPtr nan = NdArray::full<float>({2, 6, 3}, std::numeric_limits<float>::quiet_NaN());
    const CleanVolume c = cleanVolume(nan);
    // All 2 * 6 * 3 = 36 elements are NaN and count as replaced.
    EXPECT_EQ(c.replaced, 36);
    EXPECT_EQ(c.volume->toVector<double>(), std::vector<double>(36, 0.0));
    EXPECT_EQ(c.range(), (Range{0, 1}));
    // A flat depth profile offers no region to pick, so all 6 rows are kept.
    EXPECT_EQ(autoRoi(c.summary), (std::pair<int, int>{0, 6}));
    // The overload for volumes takes the NaN data directly and gives the same answer without the
    // caller cleaning it first.
    EXPECT_EQ(autoRoi(nan), (std::pair<int, int>{0, 6}));
}
