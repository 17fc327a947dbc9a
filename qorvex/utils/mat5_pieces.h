#pragma once
// Compressed MAT v5 arrays in pieces that inflate on their own (not part of
// the API).
//
// Our writer stores a numeric array as one miCOMPRESSED element whose zlib
// stream is a run of raw deflate pieces: the array's header (flags,
// dimensions, name and the tag of its data), then its column-major data in
// pieces of piecePlanes() whole planes of the last axis, then the data's
// padding. Each piece starts with an empty history, and every piece but the
// padding's ends with a sync flush and one more empty stored block: nine bytes
// (kPieceEnd) that a scan finds. So each piece inflates alone, on any thread,
// straight into its place; to every other reader (MATLAB, SciPy, matio) the
// element is one ordinary zlib stream holding the same array.

#include "qorvex/core/ndarray.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace qorvex::fileio {

// Planes of the last axis (`planeBytes` each) in every data piece but the
// last.
std::int64_t piecePlanes(std::uint64_t planeBytes);

// Appends the miCOMPRESSED element of `a` (any numeric type but bool, at
// least one element), named `name`, to the file open on `fd`. HostError
// naming `target` when a write fails.
void writeArrayInPieces(int fd, const QByteArray& name, const NdArray& a, const QString& target);

// A compressed element whose array (MATLAB shape d0 x d1 x d2, elements of
// `itemSize` bytes, stored in their class's type and byte order) is read.
struct PiecedElement {
    int fd = -1;
    std::uint64_t offset = 0;  // of the element's zlib stream in the file
    std::uint64_t bytes = 0;   // of the zlib stream
    std::uint64_t dataOffset = 0;  // of the array's data in the inflated element
    std::size_t itemSize = 0;
    std::int64_t d0 = 0, d1 = 0, d2 = 0;
};

enum class PieceRead {
    Done,         // `out` holds the array in C order
    NotInPieces,  // the element is not laid out in pieces: inflate it in order
    Damaged,      // a piece does not inflate to its planes, or the stream's checksum does not match them
};

// Inflates the pieces on several threads, each group of pieces transposed
// into `out` once inflated; besides `out`, holds one group of planes and one
// piece's compressed bytes per thread.
PieceRead readArrayInPieces(const PiecedElement& element, void* out);

}  // namespace qorvex::fileio
