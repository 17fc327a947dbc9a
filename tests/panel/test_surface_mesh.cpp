// Boundary surfaces as VTK meshes, the colour table of the single surface,
// the lighting presets on a bare renderer, and the mapping of a picked point
// to a frame and an A-scan. No window needed.

#include "StrataPanel/LightingPresets.h"
#include "StrataPanel/PickMapping.h"
#include "StrataPanel/SurfaceMesh.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/ndarray.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using qorvex::NdArray;
using strata_panel::BoundarySurface;

// ExportLegacyFormat writes each cell as its point count followed by its point ids, so a quad
// takes five values and starts with 4. The ids are copied into a vector before the temporary array
// is released, which lets the tests compare connectivity with a plain ==.
std::vector<vtkIdType> legacyCells(vtkPolyData* mesh) {
    vtkNew<vtkIdTypeArray> legacy;
    mesh->GetPolys()->ExportLegacyFormat(legacy);
    return {legacy->GetPointer(0), legacy->GetPointer(0) + legacy->GetNumberOfValues()};
}

std::array<double, 3> point(vtkPolyData* mesh, vtkIdType k) {
    std::array<double, 3> p{};
    mesh->GetPoint(k, p.data());
    return p;
}

// Needs active point scalars stored as vtkFloatArray: SafeDownCast yields null for another array
// type, and the result is used at once. TwoByTwoImage asserts that type for image meshes.
float intensity(vtkPolyData* mesh, vtkIdType k) {
    return vtkFloatArray::SafeDownCast(mesh->GetPointData()->GetScalars())->GetValue(k);
}

// ---- meshes of plain images ------------------------------------------------

TEST(SurfaceMesh, TwoByTwoImage) {
    const auto img = NdArray::fromVector<double>({2, 2}, {0, 1, 2, 3});
    const auto mesh = strata_panel::_create_surface_from_image(*img);
    ASSERT_EQ(mesh->GetNumberOfPoints(), 4);
    EXPECT_EQ(mesh->GetPoints()->GetDataType(), VTK_DOUBLE);
    // Points are numbered row by row, k = row * cols + col, and sit at (row, col, value). x
    // therefore follows the image's first axis: point 2 is row 1, column 0, with height 2.
    EXPECT_EQ(point(mesh, 0), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(point(mesh, 1), (std::array<double, 3>{0, 1, 1}));
    EXPECT_EQ(point(mesh, 2), (std::array<double, 3>{1, 0, 2}));
    EXPECT_EQ(point(mesh, 3), (std::array<double, 3>{1, 1, 3}));
    // The leading 4 is the corner count. The corners go from (0,0) to the next row, across the
    // diagonal, then to the next column: ids 0, 2, 3, 1. This winding decides which way the face
    // points.
    EXPECT_EQ(legacyCells(mesh), (std::vector<vtkIdType>{4, 0, 2, 3, 1}));
    EXPECT_EQ(mesh->GetNumberOfPolys(), 1);

    vtkDataArray* scalars = mesh->GetPointData()->GetScalars();
    ASSERT_TRUE(scalars);
    EXPECT_STREQ(scalars->GetName(), "Intensity");
    EXPECT_EQ(scalars->GetDataType(), VTK_FLOAT);
    // (v - min) / (max - min + 1e-6) in 32-bit floats.
    EXPECT_FLOAT_EQ(intensity(mesh, 0), 0.0f);
    // The small term in the divisor keeps the largest value just under 1: 3 / 3.000001 =
    // 0.9999997. The strict check below fails if that term is dropped.
    EXPECT_FLOAT_EQ(intensity(mesh, 1), 0.3333332f);
    EXPECT_FLOAT_EQ(intensity(mesh, 2), 0.6666664f);
    EXPECT_FLOAT_EQ(intensity(mesh, 3), 0.9999997f);
    EXPECT_LT(intensity(mesh, 3), 1.0f);
    // A plain image mesh carries the intensities and nothing else, while a boundary surface also
    // has point normals.
    EXPECT_EQ(mesh->GetPointData()->GetNumberOfArrays(), 1);
    EXPECT_FALSE(mesh->GetPointData()->GetNormals());
}

TEST(SurfaceMesh, ThreeByThreeCellOrder) {
    const auto img = NdArray::fromVector<float>({3, 3}, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    const auto mesh = strata_panel::_create_surface_from_image(*img);
    // Every fifth value is a corner count, so the last group reads as count 4, then ids 4, 7, 8,
    // 5. Quads follow their upper-left point row by row: the one starting at row 1, column 0 is 3,
    // 6, 7, 4.
    EXPECT_EQ(legacyCells(mesh), (std::vector<vtkIdType>{4, 0, 3, 4, 1, 4, 1, 4, 5, 2, 4, 3, 6, 7, 4, 4, 4, 7, 8, 5}));
}

TEST(SurfaceMesh, OneRowOrColumnHasPointsAndNoCells) {
    // A grid has (rows - 1) * (cols - 1) quads, which is 0 when either side is 1. The points must
    // still be there.
    for (const qorvex::Shape& shape : {qorvex::Shape{1, 5}, qorvex::Shape{5, 1}}) {
        const auto mesh = strata_panel::_create_surface_from_image(*NdArray::full<double>(shape, 2.0));
        EXPECT_EQ(mesh->GetNumberOfPoints(), 5);
        EXPECT_EQ(mesh->GetNumberOfPolys(), 0);
    }
    // With no rows there is no minimum or maximum to normalise by, yet the call has to return an
    // empty mesh rather than throw.
    const auto empty = strata_panel::_create_surface_from_image(*NdArray::zeros(qorvex::DType::Float64, {0, 4}));
    EXPECT_EQ(empty->GetNumberOfPoints(), 0);
    EXPECT_EQ(empty->GetNumberOfPolys(), 0);
}

TEST(SurfaceMesh, ConstantImageHasZeroScalars) {
    // Here max - min is 0, so the 1e-6 in the divisor alone prevents 0 / 0: each scalar becomes 0
    // / 1e-6 = 0 instead of NaN.
    const auto mesh = strata_panel::_create_surface_from_image(*NdArray::full<double>({3, 4}, 7.5));
    for (vtkIdType k = 0; k < mesh->GetNumberOfPoints(); ++k) EXPECT_EQ(intensity(mesh, k), 0.0f);
}

TEST(SurfaceMesh, StridedImageIsReadThroughItsStrides) {
    // The transposed array reads {0, 3}, {1, 4}, {2, 5}. Taking the values in their original order
    // instead would put point 1 at height 1, not 3.
    const auto img = NdArray::fromVector<std::int32_t>({2, 3}, {0, 1, 2, 3, 4, 5})->transpose({1, 0});
    const auto mesh = strata_panel::_create_surface_from_image(*img);
    ASSERT_EQ(mesh->GetNumberOfPoints(), 6);
    EXPECT_EQ(point(mesh, 1), (std::array<double, 3>{0, 1, 3}));
    EXPECT_EQ(point(mesh, 2), (std::array<double, 3>{1, 0, 1}));
    // An array of three dimensions has no row and column reading, so it is rejected instead of
    // being flattened.
    EXPECT_THROW(strata_panel::_create_surface_from_image(*NdArray::zeros(qorvex::DType::Float64, {2, 2, 2})),
                 qorvex::ValueError);
}

TEST(SurfaceMesh, GridQuadsServeEveryMeshOfTheGrid) {
    // The connectivity depends on the grid's size alone, not on heights, which is why one cell
    // array can serve several meshes. It has to match the order that _create_surface_from_image
    // produces for a 3 x 3 image.
    const auto quads = strata_panel::gridQuads(3, 3);
    EXPECT_EQ(quads->GetNumberOfCells(), 4);
    vtkNew<vtkIdTypeArray> legacy;
    quads->ExportLegacyFormat(legacy);
    EXPECT_EQ(std::vector<vtkIdType>(legacy->GetPointer(0), legacy->GetPointer(0) + legacy->GetNumberOfValues()),
              (std::vector<vtkIdType>{4, 0, 3, 4, 1, 4, 1, 4, 5, 2, 4, 3, 6, 7, 4, 4, 4, 7, 8, 5}));
    EXPECT_EQ(strata_panel::gridQuads(1, 9)->GetNumberOfCells(), 0);
}

// ---- square upsampling of one axis ---------------------------------------------

// ---- boundary surfaces ---------------------------------------------------------

// A frames x A-scans boundary whose row at (f, a) is 10 + f + 0.01 a.
qorvex::ArrayPtr rampCurve(std::int64_t frames, std::int64_t ascans) {
    // Laid out frame by frame. With up to 64 A-scans the second term stays at or below 0.63, less
    // than the step of 1 between frames, so each sample has its own value and a mixed-up index
    // shows as a wrong height.
    std::vector<double> v(static_cast<std::size_t>(frames * ascans));
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t a = 0; a < ascans; ++a) v[static_cast<std::size_t>(f * ascans + a)] = 10.0 + f + 0.01 * a;
    return NdArray::fromVector<double>({frames, ascans}, v);
}

TEST(BoundarySurface, AHeightMapOfTheSamplesSlopingFromFrameToFrame) {
    constexpr std::int64_t kFrames = 10, kAscans = 64;
    const auto curve = rampCurve(kFrames, kAscans);
    // 64 / 10 = 6.4 display units per frame: the frames are stretched until they span as many
    // units as there are A-scans.
    const double frameStep = double(kAscans) / kFrames;
    for (const bool transpose : {false, true}) {
        SCOPED_TRACE(transpose ? "transposed" : "as is");
        // The third value is the reference that heights are measured from: z = reference - row, so
        // deeper rows lie lower. Frame 0, A-scan 0 gives 10 - 10 = 0, and the last sample 10 -
        // 19.63 = -9.63.
        const auto mesh = strata_panel::boundarySurfaceMesh({curve.get(), nullptr, double(kFrames), transpose});
        // One point per A-scan sample of each frame, one quad between
        // neighbouring frames and A-scans.
        ASSERT_EQ(mesh->GetNumberOfPoints(), kFrames * kAscans);
        EXPECT_EQ(mesh->GetNumberOfPolys(), (kFrames - 1) * (kAscans - 1));
        const std::int64_t cols = transpose ? kFrames : kAscans;
        for (std::int64_t f = 0; f < kFrames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a) {
                // Transposing changes the numbering as well as the coordinates: A-scans become the
                // grid's rows and frames its columns, so the same sample moves from f * 64 + a to
                // a * 10 + f.
                const auto p = point(mesh, transpose ? a * cols + f : f * cols + a);
                // At the centre of the sample's run of the square en-face view
                // (whose pixel p covers p - 0.5 to p + 0.5).
                const double along = (f + 0.5) * frameStep - 0.5, across = double(a);
                // For 10 frames the centres run from 0.5 * 6.4 - 0.5 = 2.7 to 9.5 * 6.4 - 0.5 =
                // 60.3. A-scans are not stretched, so their coordinate is the index itself.
                ASSERT_DOUBLE_EQ(transpose ? p[1] : p[0], along) << f << "," << a;
                ASSERT_DOUBLE_EQ(transpose ? p[0] : p[1], across) << f << "," << a;
                ASSERT_FLOAT_EQ(float(p[2]), float(kFrames - (10.0 + f + 0.01 * a)));
            }
        // No flat strip per frame: every quad between two frames slopes by
        // the frames' height difference, and no two neighbouring points along
        // the frames lie at one height.
        int flat = 0;
        for (std::int64_t f = 0; f + 1 < kFrames; ++f)
            for (std::int64_t a = 0; a < kAscans; ++a) {
                const auto here = point(mesh, transpose ? a * cols + f : f * cols + a);
                const auto next = point(mesh, transpose ? a * cols + f + 1 : (f + 1) * cols + a);
                flat += here[2] == next[2];
                // Neighbouring frames differ in just one of x and y, so the hypotenuse is the
                // frame step in either orientation.
                EXPECT_NEAR(std::hypot(next[0] - here[0], next[1] - here[1]), frameStep, 1e-9);
            }
        EXPECT_EQ(flat, 0);
        // The normals lean along the frames, the same for every point.
        auto* normals = vtkFloatArray::SafeDownCast(mesh->GetPointData()->GetNormals());
        ASSERT_TRUE(normals);
        float n[3];
        normals->GetTypedTuple(transpose ? 32 * cols + 4 : 4 * cols + 32, n);  // frame 4, A-scan 32
        // The surface falls by 1 over 6.4 units along the frames, which gives a unit normal a
        // component of about 0.154 there; the slope along the A-scans would give only about 0.01.
        // The sign depends on the quads' winding, hence the absolute value.
        EXPECT_GT(std::abs(transpose ? n[1] : n[0]), 0.1f);
    }
}

TEST(BoundarySurface, HeightsFromTheViewFrameCountOfAHalvedSet) {
    // A curve set at half the frames and A-scans of its volume: the surface
    // takes the curves' own grid and measures heights from the reference.
    const auto curve = rampCurve(40, 64);
    const auto mesh = strata_panel::boundarySurfaceMesh({curve.get(), nullptr, 80.0, false});
    ASSERT_EQ(mesh->GetNumberOfPoints(), 40 * 64);
    double bounds[6];
    mesh->GetBounds(bounds);
    // The step comes from the curve's own 40 frames, 64 / 40 = 1.6, not from the reference of 80.
    // The first centre is 0.5 * 1.6 - 0.5 = 0.3 and the last 39.5 * 1.6 - 0.5 = 62.7.
    EXPECT_DOUBLE_EQ(bounds[0], 0.3);  // frames 1.6 display units apart, from the centre of the first run
    EXPECT_DOUBLE_EQ(bounds[1], 62.7);
    EXPECT_DOUBLE_EQ(bounds[2], 0.0);
    EXPECT_DOUBLE_EQ(bounds[3], 63.0);
    EXPECT_FLOAT_EQ(static_cast<float>(point(mesh, 0)[2]), 70.0f);  // 80 - 10
    const auto full = strata_panel::boundarySurfaceMesh({curve.get(), nullptr, 40.0, false});
    EXPECT_FLOAT_EQ(static_cast<float>(point(full, 0)[2]), 30.0f);
    // The normalised heights do not depend on the reference.
    for (vtkIdType k : {0, 100, 2559}) EXPECT_NEAR(intensity(mesh, k), intensity(full, k), 1e-6);
}

TEST(BoundarySurface, FlattenOffsetOnlyForRealRows) {
    const auto offset = NdArray::fromVector<double>({2, 2}, {5, -3, 0, 2});
    const auto real = NdArray::fromVector<double>({2, 2}, {0, 4, 6, 8});
    // A curve holding nothing but 0 and 1 is left unshifted. The choice is made for the curve as a
    // whole: the 0 inside the real curve still takes its offset, 20 - (0 + 5) = 15. Shifting this
    // one would put its second point at 20 - (1 - 3) = 22 instead of 19.
    const auto flags = NdArray::fromVector<double>({2, 2}, {0, 1, 1, 0});
    const auto shifted = strata_panel::boundarySurfaceMesh({real.get(), offset.get(), 20.0, false});
    const std::vector<double> expectedShifted{20 - 5, 20 - (4 - 3), 20 - 6, 20 - (8 + 2)};  // zeros shifted too
    const auto kept = strata_panel::boundarySurfaceMesh({flags.get(), offset.get(), 20.0, false});
    const std::vector<double> expectedKept{20, 19, 19, 20};
    for (vtkIdType k = 0; k < 4; ++k) {
        EXPECT_EQ(point(shifted, k)[2], expectedShifted[static_cast<std::size_t>(k)]) << k;
        EXPECT_EQ(point(kept, k)[2], expectedKept[static_cast<std::size_t>(k)]) << k;
    }
    // The offset must have the curve's shape; it is neither broadcast nor cropped.
    const auto wrong = NdArray::zeros(qorvex::DType::Float64, {3, 2});
    EXPECT_THROW(strata_panel::boundarySurfaceMesh({real.get(), wrong.get(), 20.0, false}), qorvex::ValueError);
}

TEST(BoundarySurface, NonFiniteRowsCountAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto curve = NdArray::fromVector<double>({2, 2}, {nan, 4, -inf, 8});
    const auto offset = NdArray::fromVector<double>({2, 2}, {1, nan, 1, 1});
    const auto mesh = strata_panel::boundarySurfaceMesh({curve.get(), offset.get(), 10.0, false});
    // Curve and offset are each cleaned before they are added, so a bad value in one keeps the
    // other: NaN + 1 counts as 1, and 4 + NaN as 4.
    const std::vector<double> expected{10 - 1, 10 - 4, 10 - 1, 10 - 9};
    for (vtkIdType k = 0; k < 4; ++k) EXPECT_EQ(point(mesh, k)[2], expected[static_cast<std::size_t>(k)]) << k;
    // One non-finite height reaching the minimum or maximum could spoil the scalars of the entire
    // mesh, so all four are checked.
    for (vtkIdType k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(intensity(mesh, k)));
    EXPECT_FLOAT_EQ(intensity(mesh, 3), 0.0f);  // the lowest point
}

TEST(BoundarySurface, SharedQuadsOnlyWhenTheyFit) {
    const auto curve = rampCurve(3, 3);
    const auto quads = strata_panel::gridQuads(3, 3);
    const auto mesh = strata_panel::boundarySurfaceMesh({curve.get(), nullptr, 3.0, false}, quads);
    // Pointer equality: the mesh refers to the caller's cell array itself, not to a copy.
    EXPECT_EQ(mesh->GetPolys(), quads.Get());
    const auto other = strata_panel::boundarySurfaceMesh({rampCurve(4, 2).get(), nullptr, 3.0, false}, quads);
    // A 4 x 2 grid has 8 points, ids 0 to 7, while the 3 x 3 quads refer to id 8. Such quads have
    // to be replaced by the grid's own, here 3 * 1 = 3.
    EXPECT_NE(other->GetPolys(), quads.Get());
    EXPECT_EQ(other->GetNumberOfPolys(), 3);
    // The pair is rows, then columns of the mesh grid, in the order gridQuads takes them, so
    // transposition swaps it.
    EXPECT_EQ(strata_panel::surfaceGrid(*rampCurve(4, 2), false), (std::pair<std::int64_t, std::int64_t>{4, 2}));
    EXPECT_EQ(strata_panel::surfaceGrid(*rampCurve(4, 2), true), (std::pair<std::int64_t, std::int64_t>{2, 4}));
}

// ---- colour table of the single surface ---------------------------------------

TEST(SurfaceColors, ThreeComponentsGetOpaqueAlpha) {
    std::vector<std::uint8_t> rgb(256 * 3);
    for (int i = 0; i < 256; ++i) {
        // Red rises, green falls and blue stays constant, so swapped channels or shifted rows show
        // up in the entries sampled below.
        rgb[i * 3] = static_cast<std::uint8_t>(i);
        rgb[i * 3 + 1] = static_cast<std::uint8_t>(255 - i);
        rgb[i * 3 + 2] = 7;
    }
    const auto lut = strata_panel::lookupTableFromColors(*NdArray::fromVector<std::uint8_t>({256, 3}, rgb));
    EXPECT_EQ(lut->GetNumberOfTableValues(), 256);
    vtkUnsignedCharArray* table = lut->GetTable();
    for (int i : {0, 100, 255}) {
        EXPECT_EQ(table->GetTypedComponent(i, 0), i);
        EXPECT_EQ(table->GetTypedComponent(i, 1), 255 - i);
        EXPECT_EQ(table->GetTypedComponent(i, 2), 7);
        EXPECT_EQ(table->GetTypedComponent(i, 3), 255);
    }
}

TEST(SurfaceColors, FourComponentsUsedUnchanged) {
    std::vector<std::uint8_t> rgba(256 * 4, 0);
    // Alpha differs from entry to entry: entry 200 must read 200 / 2 = 100, which a table forced
    // to opaque would return as 255.
    for (int i = 0; i < 256; ++i) rgba[i * 4 + 3] = static_cast<std::uint8_t>(i / 2);
    const auto lut = strata_panel::lookupTableFromColors(*NdArray::fromVector<std::uint8_t>({256, 4}, rgba));
    EXPECT_EQ(lut->GetTable()->GetTypedComponent(200, 3), 100);
    // The table needs exactly 256 rows and three or four components; one row fewer or two
    // components is an error, not something to pad.
    EXPECT_THROW(strata_panel::lookupTableFromColors(*NdArray::zeros(qorvex::DType::UInt8, {255, 3})),
                 qorvex::ValueError);
    EXPECT_THROW(strata_panel::lookupTableFromColors(*NdArray::zeros(qorvex::DType::UInt8, {256, 2})),
                 qorvex::ValueError);
}

// ---- lighting presets --------------------------------------------------------------

std::vector<vtkLight*> lightsOf(vtkRenderer* renderer) {
    std::vector<vtkLight*> lights;
    vtkLightCollection* collection = renderer->GetLights();
    // The collection keeps its own position between calls. Without this reset a second walk would
    // start where the last one stopped and could miss lights.
    collection->InitTraversal();
    while (vtkLight* l = collection->GetNextItem()) lights.push_back(l);
    // The pointers do not keep the lights alive. They are good only while the renderer holds those
    // lights, so read them before another preset is applied.
    return lights;
}

TEST(LightingPresets, EachChoiceReplacesEveryLight) {
    struct Case {
        QString mode;
        std::size_t lights;
        std::array<double, 3> ambient;
    };
    const std::vector<Case> cases{{"Headlight", 1, {0.15, 0.15, 0.15}},
                                  {"Three Lights", 3, {0.15, 0.15, 0.15}},
                                  {"Ambient", 1, {1.0, 1.0, 1.0}},
                                  {"Studio", 4, {0.12, 0.12, 0.12}}};
    EXPECT_EQ(strata_panel::lightingPresetNames(), (QStringList{"Headlight", "Three Lights", "Ambient", "Studio"}));
    vtkNew<vtkRenderer> renderer;
    for (const Case& c : cases) {
        // The second pass catches lights that pile up: without removal, Studio would count 8
        // instead of 4. Running the cases on one renderer checks the same between different
        // presets.
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_TRUE(strata_panel::applyLightingPreset(renderer, c.mode));
            EXPECT_EQ(lightsOf(renderer).size(), c.lights) << c.mode.toStdString();
            double ambient[3];
            renderer->GetAmbient(ambient);
            EXPECT_EQ((std::array<double, 3>{ambient[0], ambient[1], ambient[2]}), c.ambient) << c.mode.toStdString();
        }
    }
}

TEST(LightingPresets, StudioAndAmbientLights) {
    vtkNew<vtkRenderer> renderer;
    strata_panel::applyLightingPreset(renderer, "Studio");
    const auto studio = lightsOf(renderer);
    ASSERT_EQ(studio.size(), 4u);
    const std::array<std::array<double, 3>, 4> positions{{{400, 400, 500}, {-350, 100, 300}, {0, -250, -350}, {0, 500, 200}}};
    const std::array<double, 4> intensities{0.7, 0.35, 0.45, 0.25};
    // Lights come back in the order they were added, so position and intensity are matched by
    // index, and reordering the preset's lights breaks this test.
    for (std::size_t i = 0; i < 4; ++i) {
        double p[3], f[3];
        studio[i]->GetPosition(p);
        studio[i]->GetFocalPoint(f);
        EXPECT_EQ((std::array<double, 3>{p[0], p[1], p[2]}), positions[i]);
        EXPECT_EQ((std::array<double, 3>{f[0], f[1], f[2]}), (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(studio[i]->GetIntensity(), intensities[i]);
    }
    double color[3];
    studio[1]->GetDiffuseColor(color);
    EXPECT_EQ((std::array<double, 3>{color[0], color[1], color[2]}), (std::array<double, 3>{0.85, 0.9, 1.0}));

    // This removes the lights that the studio pointers refer to, so everything about them is read
    // above.
    strata_panel::applyLightingPreset(renderer, "Ambient");
    const auto ambient = lightsOf(renderer);
    ASSERT_EQ(ambient.size(), 1u);
    EXPECT_EQ(ambient[0]->GetIntensity(), 0.1);
    double p[3];
    ambient[0]->GetPosition(p);
    EXPECT_EQ((std::array<double, 3>{p[0], p[1], p[2]}), (std::array<double, 3>{0, 0, 1}));
}

TEST(LightingPresets, UnknownTextRemovesTheLightsAndKeepsTheAmbient) {
    vtkNew<vtkRenderer> renderer;
    strata_panel::applyLightingPreset(renderer, "Ambient");
    // Matching is case-sensitive, so "studio" is unknown. A false result does not mean the
    // renderer is untouched: the old lights are already gone, while the ambient of 1.0 from the
    // preceding preset stays.
    EXPECT_FALSE(strata_panel::applyLightingPreset(renderer, "studio"));
    // Nothing is rendered here, so VTK has no occasion to add its automatic light and the
    // collection stays empty.
    EXPECT_TRUE(lightsOf(renderer).empty());
    double ambient[3];
    renderer->GetAmbient(ambient);
    EXPECT_EQ(ambient[0], 1.0);
}

// ---- picks mapped to frames ----------------------------------------------------------

TEST(PickMapping, ClickOrDrag) {
    // The test is on the squared distance, so direction and sign do not matter: (0, -5) also gives
    // 25 and still counts as a click.
    EXPECT_TRUE(strata_panel::isClick(3, 4));   // 25: a click
    EXPECT_TRUE(strata_panel::isClick(0, -5));
    EXPECT_FALSE(strata_panel::isClick(4, 4));  // 32: a drag
    EXPECT_FALSE(strata_panel::isClick(-6, 0));
}

TEST(PickMapping, WorldPointToFrameAndAscan) {
    // 79 frames x 768 A-scans: frame scale 768 / 79, A-scan scale 1.
    strata_panel::PickGeometry g;
    // About 9.72 display units per frame. A pick gets half a unit added, because pixel 0 starts at
    // -0.5, and is then divided by the scale; the whole part is the 0-based index, and frames add
    // 1.
    g.frameScale = 768.0 / 79.0;
    g.ascanScale = 1.0;
    g.frameMin = 1;
    g.frameMax = 79;
    g.ascanCount = 768;
    struct Case {
        double x, y;
        bool transpose;
        int frame, ascan;
    };
    const std::vector<Case> cases{
        {250.4, 77.4, false, 26, 77},   // 250.9 / 9.72 = 25.8 -> frame 26; A-scan 77's run is 76.5 to 77.5
        {250.4, 77.6, false, 26, 78},
        {77.4, 250.4, true, 26, 77},    // transposed: the same pick
        {-40.0, -3.0, false, 1, 0},     // clipped to the first frame and A-scan
        {5000.0, 900.0, false, 79, 767},
        {9.22, 0.0, false, 1, 0},       // 0.9998 of a frame from the square's edge: still the first run
        {9.23, 0.0, false, 2, 0},       // 1.0008
    };
    for (const Case& c : cases) {
        // Transposing only swaps which coordinate runs along the frames; the scales and limits
        // stay with their own axis.
        g.transpose = c.transpose;
        const auto t = strata_panel::mapPickToFrames(c.x, c.y, g);
        EXPECT_EQ(t.frameNumber, c.frame) << c.x << "," << c.y;
        EXPECT_EQ(t.ascan, c.ascan) << c.x << "," << c.y;
    }
}

TEST(PickMapping, UnusableScalesAndRanges) {
    strata_panel::PickGeometry g;
    // A scale that cannot be divided by is replaced by 1 rather than passed on as an infinite or
    // undefined index.
    g.frameScale = 0.0;
    g.ascanScale = std::numeric_limits<double>::quiet_NaN();
    g.frameMin = 3;
    g.frameMax = 9;
    g.ascanCount = 0;  // at least one A-scan
    const auto t = strata_panel::mapPickToFrames(5.2, 12.0, g);
    // With scale 1, 5.2 + 0.5 = 5.7 has whole part 5, so the frame is 6. Numbering starts at 1
    // whatever frameMin is; frameMin and frameMax only clip the result, otherwise this would be 8.
    EXPECT_EQ(t.frameNumber, 6);
    // A count of 0 is raised to 1, so the last index is 0 and not -1, and the pick at 12 is
    // clipped to it.
    EXPECT_EQ(t.ascan, 0);
    // x = 0 gives frame 1, which is raised to frameMin = 3. A NaN coordinate has no defined
    // conversion to int, so it must be caught first; it ends at A-scan 0.
    const auto below = strata_panel::mapPickToFrames(0.0, std::numeric_limits<double>::quiet_NaN(), g);
    EXPECT_EQ(below.frameNumber, 3);
    EXPECT_EQ(below.ascan, 0);
}

}  // namespace
