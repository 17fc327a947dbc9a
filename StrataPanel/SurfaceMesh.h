#pragma once
// Boundary surfaces of the 3-D view as VTK meshes (only in builds with VTK).
//
// A surface is a height field over a rows x cols grid: point k = i * cols + j
// sits at (x_i, y_j, height[i, j]) in double precision (x_i = i, y_j = j for
// an image; a boundary places them below), the grid's quads join
// (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1), and the point scalars
// "Intensity" hold the heights normalised to [0, 1). Every array is written
// in place into the VTK array that holds it, by parallel whole-array loops;
// nothing is copied on the way to VTK.

#include "qorvex/core/ndarray.h"

#include <vtkSmartPointer.h>

#include <cstdint>
#include <utility>
#include <vector>

class vtkCellArray;
class vtkLookupTable;
class vtkPolyData;

namespace strata_panel {

// The quads of a rows x cols point grid, row-major (empty below 2 x 2).
// One cell array may serve every mesh of the same grid.
vtkSmartPointer<vtkCellArray> gridQuads(std::int64_t rows, std::int64_t cols);

// The mesh of a 2-D array, values read as 32-bit floats.
vtkSmartPointer<vtkPolyData> _create_surface_from_image(const qorvex::NdArray& img);

// One boundary as a surface: height = reference - (row + offset), with the
// offset added only when some row of the boundary lies below 1; non-finite
// rows and offsets count as 0. Transposed, frames run along the columns. A
// height map: one point per A-scan sample of each frame, the quads joining
// neighbouring frames and A-scans, so that the surface slopes from one frame
// to the next. The points lie where the en-face view shows their samples:
// point (i, j) of a rows x cols grid at the centre of its run of the square
// (whose pixel p is centred on p), ((i + 0.5) * side / rows - 0.5, (j + 0.5)
// * side / cols - 0.5) with side = max(rows, cols). The point normals come
// from the slopes of the height map.
struct BoundarySurface {
    const qorvex::NdArray* curve = nullptr;   // frames x A-scans depth rows
    const qorvex::NdArray* offset = nullptr;  // frames x A-scans, or none for 0
    double reference = 0.0;                   // the view's frame count
    bool transpose = false;
};

// Rows x columns of the surface grid of a frames x A-scans curve as shown
// (0 x 0 when empty).
std::pair<std::int64_t, std::int64_t> surfaceGrid(const qorvex::NdArray& curve, bool transpose);

// Builds the surface; `quads` (of the surface grid) is used when they fit,
// else made. Throws ValueError for a curve that is not 2-D or an offset of
// another shape.
vtkSmartPointer<vtkPolyData> boundarySurfaceMesh(const BoundarySurface& surface, vtkCellArray* quads = nullptr);

// A 256-entry lookup table from an n x 3 or n x 4 array of 8-bit colours
// (a colour map's table); three components get an opaque alpha. Throws
// ValueError for another shape.
vtkSmartPointer<vtkLookupTable> lookupTableFromColors(const qorvex::NdArray& colors);

}  // namespace strata_panel
