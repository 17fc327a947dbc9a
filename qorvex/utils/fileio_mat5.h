#pragma once
// MAT v5 files checked and indexed before matio sees them (not part of the
// API).
//
// A v5 file is a 128-byte header and a sequence of data elements, each an
// 8-byte tag (type, byte count) and its data; a variable is a miMATRIX
// element (flags, dimensions, name, then its class's parts) or a
// miCOMPRESSED element holding one zlib-compressed miMATRIX. Opening a file
// walks every variable and checks that each element and each of its parts
// lies wholly inside the bytes the file holds (compressed variables: inside
// their inflated bytes, inflation stopping at the declared size), and that
// every array's parts hold at least the elements its dimensions declare; so
// matio never reads past the data and never hands back memory it did not
// fill. Plain real numeric and logical arrays are read here, straight from
// the file, and converted from MATLAB's column-major order on several
// threads. The caller holds fileio::hdf5Mutex() (matio's lock).

#include "qorvex/core/ndarray.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qorvex::fileio {

// MATLAB array classes as the format numbers them.
enum class Mat5Class : std::uint8_t {
    Cell = 1, Struct, Object, Char, Sparse, Double, Single, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
    Function, Opaque
};

struct Mat5Variable {
    QString name;
    Mat5Class cls = Mat5Class::Double;
    bool complex = false;
    bool logical = false;
    Shape shape;  // as MATLAB shows it
    bool compressed = false;
    std::uint64_t offset = 0;  // of the element's tag
    std::uint64_t bytes = 0;   // the element's data bytes (after the tag)
    std::uint64_t inflatedBytes = 0;  // compressed: the declared size of the inflated element
    // The real part of an uncompressed numeric array: where its data lies,
    // its stored type and byte count.
    std::uint64_t dataOffset = 0;
    std::uint32_t dataType = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t dataEnd = 0;  // where the real part's element ends

    // A real, non-sparse numeric or logical array, which readArray reads.
    bool isPlainArray() const { return !complex && classType(); }
    std::optional<DType> classType() const;  // of a numeric class
    std::optional<DType> dtype() const;      // what reading gives: Bool for logical arrays
};

class ElementReader;

class Mat5File {
public:
    // True when `path` starts like a v5 MAT file.
    static bool isVersion5(const QString& path);
    // Opens and checks the whole file: HostError when it cannot be read,
    // ValueError naming the file and the variable when a variable is cut
    // short or declares more than it holds.
    explicit Mat5File(const QString& path);
    ~Mat5File();
    Mat5File(const Mat5File&) = delete;
    Mat5File& operator=(const Mat5File&) = delete;

    // The named variables in file order.
    const std::vector<Mat5Variable>& variables() const { return m_vars; }
    const Mat5Variable* find(const QString& name) const;
    // A plain array's elements in C order of its MATLAB shape.
    ArrayPtr readArray(const Mat5Variable& v) const;

private:
    // Walks and checks every element (the constructor's work).
    void scan();
    // Checks the compressed element at `at` (`bytes` of data, `held` of them
    // in the file); sets `name` as soon as it is known.
    Mat5Variable scanCompressed(std::uint64_t at, std::uint64_t bytes, std::uint64_t held, QString& name,
                                std::int64_t& items) const;
    // The name of the variable an element with a damaged tag holds, or empty.
    QString nameOfDamaged(std::uint64_t at, std::uint64_t bytes, std::uint64_t held) const;
    // 2-D and 3-D arrays stored in their class's type and our byte order,
    // which are read in slabs of planes.
    bool inSlabs(const Mat5Variable& v) const;
    // Such an array read (or inflated) in slabs, each transposed into the
    // result while the next is read.
    ArrayPtr readSlabs(const Mat5Variable& v, ElementReader& elements) const;
    // Such an array compressed in pieces (as our writer writes it), inflated
    // on several threads; none when its element is not laid out so.
    ArrayPtr readPieces(const Mat5Variable& v) const;

    QString m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_swap = false;
    std::vector<Mat5Variable> m_vars;
};

}  // namespace qorvex::fileio
