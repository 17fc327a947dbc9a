#include "StrataPanel/SurfaceMesh.h"

#include "qorvex/core/errors.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace strata_panel {

namespace {

// A 2-D array read as doubles through its own strides; other element types
// are converted once.
struct DoubleGrid {
    explicit DoubleGrid(const qorvex::NdArray& a)
        : hold(a.dtype() == qorvex::DType::Float64 ? nullptr : a.astype(qorvex::DType::Float64)),
          origin((hold ? *hold : a).origin<double>()),
          rowStride((hold ? *hold : a).strides()[0]),
          colStride((hold ? *hold : a).strides()[1]) {}
    double at(std::int64_t r, std::int64_t c) const { return origin[r * rowStride + c * colStride]; }

    qorvex::ArrayPtr hold;
    const double* origin;
    std::int64_t rowStride;
    std::int64_t colStride;
};

// Rows are handed out in small tasks to a work-stealing pool (TBB, which
// VTK's own parallel loops use too): on a busy machine a thread that is not
// running holds up no more than the task it took.
constexpr std::int64_t kRowsPerTask = 8;

template <class Body> void forEachRow(std::int64_t rows, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, rows, kRowsPerTask),
                      [&](const tbb::blocked_range<std::int64_t>& range) {
                          for (std::int64_t i = range.begin(); i != range.end(); ++i) body(i);
                      });
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// A height field as shown, before the square stretch: rows x cols heights.
struct HeightGrid {
    std::int64_t rows;
    std::int64_t cols;
    std::vector<float> heights;
    float at(std::int64_t r, std::int64_t c) const { return heights[static_cast<std::size_t>(r * cols + c)]; }
};

// The slope of a height field along one axis at index k of n: the central
// difference of its neighbours (one-sided at the ends), per display unit,
// `spacing` display units lying between neighbouring indices.
template <class At> double slope(const At& at, std::int64_t k, std::int64_t n, double spacing) {
    if (n < 2) return 0.0;
    const std::int64_t lo = std::max<std::int64_t>(k - 1, 0), hi = std::min(k + 1, n - 1);
    return (at(hi) - at(lo)) / (static_cast<double>(hi - lo) * spacing);
}

// Point normals of `grid` placed `rowSpacing` and `colSpacing` display
// units apart, from the slopes between the neighbouring rows and columns.
vtkSmartPointer<vtkFloatArray> gridNormals(const HeightGrid& grid, double rowSpacing, double colSpacing) {
    auto normals = vtkSmartPointer<vtkFloatArray>::New();
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(grid.rows * grid.cols);
    float* out = normals->GetPointer(0);
    forEachRow(grid.rows, [&](std::int64_t r) {
        for (std::int64_t c = 0; c < grid.cols; ++c) {
            const double dr = slope([&](std::int64_t k) { return double(grid.at(k, c)); }, r, grid.rows, rowSpacing);
            const double dc = slope([&](std::int64_t k) { return double(grid.at(r, k)); }, c, grid.cols, colSpacing);
            const double length = std::sqrt(dr * dr + dc * dc + 1.0);
            float* n = out + 3 * (r * grid.cols + c);
            const bool usable = std::isfinite(length);
            n[0] = usable ? static_cast<float>(-dr / length) : 0.0f;
            n[1] = usable ? static_cast<float>(-dc / length) : 0.0f;
            n[2] = usable ? static_cast<float>(1.0 / length) : 1.0f;
        }
    });
    return normals;
}

// Where the points of a grid lie: point (i, j) at x = rowOrigin + i *
// rowStep, y = colOrigin + j * colStep.
struct Placement {
    double rowStep = 1.0, colStep = 1.0;
    double rowOrigin = 0.0, colOrigin = 0.0;
};

// Fills the points and the "Intensity" scalars of a rows x cols height field
// in place; `heightAt(i, j)` gives the height of point (i, j).
template <class HeightAt>
vtkSmartPointer<vtkPolyData> buildMesh(std::int64_t rows, std::int64_t cols, const HeightAt& heightAt,
                                       vtkCellArray* quads, const Placement& place = {}) {
    const std::int64_t n = rows * cols;
    auto coords = vtkSmartPointer<vtkDoubleArray>::New();
    coords->SetNumberOfComponents(3);
    coords->SetNumberOfTuples(n);
    auto scalars = vtkSmartPointer<vtkFloatArray>::New();
    scalars->SetName("Intensity");
    scalars->SetNumberOfTuples(n);
    double* p = coords->GetPointer(0);
    float* s = scalars->GetPointer(0);

    std::vector<float> rowLo(static_cast<std::size_t>(rows)), rowHi(static_cast<std::size_t>(rows));
    forEachRow(rows, [&](std::int64_t i) {
        double* point = p + 3 * i * cols;
        float* value = s + i * cols;
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        const double x = place.rowOrigin + static_cast<double>(i) * place.rowStep;
        for (std::int64_t j = 0; j < cols; ++j) {
            const float v = heightAt(i, j);
            point[3 * j] = x;
            point[3 * j + 1] = place.colOrigin + static_cast<double>(j) * place.colStep;
            point[3 * j + 2] = static_cast<double>(v);
            value[j] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        rowLo[static_cast<std::size_t>(i)] = lo;
        rowHi[static_cast<std::size_t>(i)] = hi;
    });
    if (n > 0) {
        const float lo = *std::min_element(rowLo.begin(), rowLo.end());
        const float hi = *std::max_element(rowHi.begin(), rowHi.end());
        // As float32 arithmetic would have it: the span in float, the margin
        // added, the sum rounded to float.
        const float denom = static_cast<float>(static_cast<double>(hi - lo) + 1e-6);
        forEachRow(rows, [&](std::int64_t i) {
            float* value = s + i * cols;
            for (std::int64_t j = 0; j < cols; ++j) value[j] = (value[j] - lo) / denom;
        });
    }

    vtkNew<vtkPoints> points;
    points->SetData(coords);
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    const std::int64_t cells = std::max<std::int64_t>(rows - 1, 0) * std::max<std::int64_t>(cols - 1, 0);
    if (quads && quads->GetNumberOfCells() == cells) mesh->SetPolys(quads);
    else mesh->SetPolys(gridQuads(rows, cols));
    mesh->GetPointData()->SetScalars(scalars);
    return mesh;
}

}  // namespace

vtkSmartPointer<vtkCellArray> gridQuads(std::int64_t rows, std::int64_t cols) {
    const std::int64_t qr = std::max<std::int64_t>(rows - 1, 0);
    const std::int64_t qc = std::max<std::int64_t>(cols - 1, 0);
    const std::int64_t count = qr * qc;
    vtkNew<vtkCellArray::ArrayType64> offsets;
    vtkNew<vtkCellArray::ArrayType64> connectivity;
    offsets->SetNumberOfValues(count + 1);
    connectivity->SetNumberOfValues(4 * count);
    vtkTypeInt64* o = offsets->GetPointer(0);
    vtkTypeInt64* c = connectivity->GetPointer(0);
    forEachRow(qr, [&](std::int64_t i) {
        for (std::int64_t j = 0; j < qc; ++j) {
            const std::int64_t k = i * qc + j;
            const std::int64_t a = i * cols + j;
            vtkTypeInt64* corner = c + 4 * k;
            corner[0] = a;
            corner[1] = a + cols;
            corner[2] = a + cols + 1;
            corner[3] = a + 1;
            o[k] = 4 * k;
        }
    });
    o[count] = 4 * count;
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    cells->SetData(offsets, connectivity);
    return cells;
}

vtkSmartPointer<vtkPolyData> _create_surface_from_image(const qorvex::NdArray& img) {
    if (img.ndim() != 2)
        throw qorvex::ValueError(QStringLiteral("a surface needs a 2-D image, not %1").arg(img.shapeText()));
    const std::int64_t rows = img.dim(0), cols = img.dim(1);
    return qorvex::visitDType(img.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* origin = img.origin<T>();
        const std::int64_t s0 = img.strides()[0], s1 = img.strides()[1];
        return buildMesh(
            rows, cols, [=](std::int64_t i, std::int64_t j) { return static_cast<float>(origin[i * s0 + j * s1]); },
            nullptr);
    });
}

std::pair<std::int64_t, std::int64_t> surfaceGrid(const qorvex::NdArray& curve, bool transpose) {
    if (curve.ndim() != 2 || curve.dim(0) <= 0 || curve.dim(1) <= 0) return {0, 0};
    return transpose ? std::pair{curve.dim(1), curve.dim(0)} : std::pair{curve.dim(0), curve.dim(1)};
}

vtkSmartPointer<vtkPolyData> boundarySurfaceMesh(const BoundarySurface& surface, vtkCellArray* quads) {
    if (!surface.curve || surface.curve->ndim() != 2)
        throw qorvex::ValueError(QStringLiteral("a boundary surface needs a 2-D boundary"));
    const qorvex::NdArray& curveArray = *surface.curve;
    const std::int64_t frames = curveArray.dim(0), ascans = curveArray.dim(1);
    if (surface.offset && surface.offset->shape() != curveArray.shape())
        throw qorvex::ValueError(QStringLiteral("the flatten offset %1 does not fit the boundary %2")
                                     .arg(surface.offset->shapeText(), curveArray.shapeText()));
    const DoubleGrid curve(curveArray);
    std::optional<DoubleGrid> offset;
    if (surface.offset) offset.emplace(*surface.offset);

    // The offset moves a boundary only when it holds real rows (some above 1).
    bool shifted = false;
    if (offset) {
        std::vector<char> rowShifted(static_cast<std::size_t>(frames), 0);
        forEachRow(frames, [&](std::int64_t f) {
            for (std::int64_t a = 0; a < ascans; ++a)
                if (curve.at(f, a) > 1.0) rowShifted[static_cast<std::size_t>(f)] = 1;
        });
        shifted = std::find(rowShifted.begin(), rowShifted.end(), 1) != rowShifted.end();
    }

    const std::int64_t h = surface.transpose ? ascans : frames;
    const std::int64_t w = surface.transpose ? frames : ascans;
    if (h <= 0 || w <= 0) return buildMesh(h, w, [](std::int64_t, std::int64_t) { return 0.0f; }, quads);

    // The heights of the native grid, rows x columns as shown.
    const HeightGrid native = [&] {
        HeightGrid g{h, w, std::vector<float>(static_cast<std::size_t>(h * w))};
        const double reference = surface.reference;
        const bool transpose = surface.transpose;
        const DoubleGrid* shift = shifted ? &*offset : nullptr;
        forEachRow(h, [&](std::int64_t r) {
            for (std::int64_t c = 0; c < w; ++c) {
                const std::int64_t f = transpose ? c : r;
                const std::int64_t a = transpose ? r : c;
                double row = finiteOrZero(curve.at(f, a));
                if (shift) row += finiteOrZero(shift->at(f, a));
                g.heights[static_cast<std::size_t>(r * w + c)] = static_cast<float>(reference - row);
            }
        });
        return g;
    }();
    // Each sample at the centre of its run of pixels in the square en-face
    // display, whose pixel p is centred on p.
    const double side = static_cast<double>(std::max(h, w));
    const double rowStep = side / static_cast<double>(h), colStep = side / static_cast<double>(w);
    const Placement place{rowStep, colStep, 0.5 * rowStep - 0.5, 0.5 * colStep - 0.5};
    vtkSmartPointer<vtkPolyData> mesh = buildMesh(
        h, w, [&](std::int64_t i, std::int64_t j) { return native.at(i, j); }, quads, place);
    mesh->GetPointData()->SetNormals(gridNormals(native, place.rowStep, place.colStep));
    return mesh;
}

vtkSmartPointer<vtkLookupTable> lookupTableFromColors(const qorvex::NdArray& colors) {
    constexpr std::int64_t kEntries = 256;
    if (colors.ndim() != 2 || colors.dim(0) != kEntries || (colors.dim(1) != 3 && colors.dim(1) != 4))
        throw qorvex::ValueError(
            QStringLiteral("a colour table needs 256 x 3 or 256 x 4 entries, not %1").arg(colors.shapeText()));
    vtkNew<vtkUnsignedCharArray> table;
    table->SetNumberOfComponents(4);
    table->SetNumberOfTuples(kEntries);
    const std::int64_t components = colors.dim(1);
    for (std::int64_t i = 0; i < kEntries; ++i)
        for (std::int64_t k = 0; k < 4; ++k) {
            const std::int64_t index[2] = {i, k};
            const double v = k < components ? colors.valueAt(index) : 255.0;
            const double byte = std::isfinite(v) ? std::clamp(v, 0.0, 255.0) : 0.0;
            table->SetTypedComponent(i, static_cast<int>(k), static_cast<unsigned char>(byte));
        }
    auto lut = vtkSmartPointer<vtkLookupTable>::New();
    lut->SetNumberOfTableValues(kEntries);
    lut->Build();
    lut->SetTable(table);
    return lut;
}

}  // namespace strata_panel
