// MAT v7.3 numeric variables read straight from their HDF5 datasets.

#include "qorvex/utils/fileio_mat73.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/column_major_file.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/fileio_hdf5.h"
#include "qorvex/utils/hdf5_dataset_checks.h"

#include <QFile>
#include <QStringDecoder>

#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qorvex::fileio {

namespace {

struct H5Closer {
    herr_t (*close)(hid_t);
    hid_t id;
    ~H5Closer() {
        if (id >= 0) close(id);
    }
};

constexpr int kMaxRank = 32;

std::optional<DType> classType(const QString& c) {
    static const std::pair<const char*, DType> table[] = {
        {"double", DType::Float64}, {"single", DType::Float32}, {"int8", DType::Int8},     {"uint8", DType::UInt8},
        {"int16", DType::Int16},    {"uint16", DType::UInt16},  {"int32", DType::Int32},   {"uint32", DType::UInt32},
        {"int64", DType::Int64},    {"uint64", DType::UInt64},  {"logical", DType::Bool},
    };
    for (const auto& [name, dtype] : table)
        if (c == QLatin1String(name)) return dtype;
    return std::nullopt;
}

// An integer attribute of `obj`; none when absent or not an integer.
std::optional<long long> intAttribute(hid_t obj, const char* name) {
    if (H5Aexists(obj, name) <= 0) return std::nullopt;
    const H5Closer attr{H5Aclose, H5Aopen(obj, name, H5P_DEFAULT)};
    if (attr.id < 0) return std::nullopt;
    const H5Closer type{H5Tclose, H5Aget_type(attr.id)};
    const H5Closer space{H5Sclose, H5Aget_space(attr.id)};
    if (type.id < 0 || space.id < 0 || H5Tget_class(type.id) != H5T_INTEGER || H5Sget_simple_extent_npoints(space.id) != 1)
        return std::nullopt;
    long long v = 0;
    if (H5Aread(attr.id, H5T_NATIVE_LLONG, &v) < 0) return std::nullopt;
    return v;
}

// The text of a string attribute whatever its storage: variable-length, or
// fixed-size and NUL-terminated, NUL-padded or space-padded.
std::optional<QString> stringAttribute(hid_t obj, const char* name) {
    if (H5Aexists(obj, name) <= 0) return std::nullopt;
    const H5Closer attr{H5Aclose, H5Aopen(obj, name, H5P_DEFAULT)};
    if (attr.id < 0) return std::nullopt;
    const H5Closer type{H5Tclose, H5Aget_type(attr.id)};
    const H5Closer space{H5Sclose, H5Aget_space(attr.id)};
    if (type.id < 0 || space.id < 0 || H5Tget_class(type.id) != H5T_STRING || H5Sget_simple_extent_npoints(space.id) != 1)
        return std::nullopt;
    QByteArray text;
    if (H5Tis_variable_str(type.id) > 0) {
        const H5Closer memType{H5Tclose, H5Tcopy(H5T_C_S1)};
        if (memType.id < 0 || H5Tset_size(memType.id, H5T_VARIABLE) < 0 || H5Tset_cset(memType.id, H5Tget_cset(type.id)) < 0)
            return std::nullopt;
        char* s = nullptr;
        if (H5Aread(attr.id, memType.id, &s) < 0) return std::nullopt;
        if (s) text = QByteArray(s);
        H5free_memory(s);
    } else {
        // The stored bytes as they are (the file's own type: no conversion
        // that could cut the last character), then up to the first NUL.
        const std::size_t size = H5Tget_size(type.id);
        if (size == 0 || size > 4096) return std::nullopt;
        QByteArray raw(static_cast<qsizetype>(size), '\0');
        if (H5Aread(attr.id, type.id, raw.data()) < 0) return std::nullopt;
        const auto nul = raw.indexOf('\0');
        text = nul < 0 ? raw : raw.left(nul);
    }
    return QString::fromUtf8(text).trimmed();
}

// Little-endian unsigned integer of `bytes` bytes at `at`.
std::uint64_t little(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

bool readAt(int fd, std::vector<std::uint8_t>& to, std::uint64_t offset) { return readAllAt(fd, to.data(), to.size(), offset); }

// Whether the root group of `file` (the file `path`), when it keeps its
// links in a symbol table, has link names in its local heap: a group whose
// index lists no link while its heap holds names has a damaged index.
bool rootHeapHoldsNames(hid_t file, const QString& path) {
    constexpr std::uint64_t kMaxHeapBytes = std::uint64_t{16} << 20;
    constexpr std::uint64_t kNoFreeBlock = 1;
    H5O_info_t info{};
    const H5Closer root{H5Gclose, H5Gopen2(file, "/", H5P_DEFAULT)};
    const H5Closer fcpl{H5Pclose, H5Fget_create_plist(file)};
    hsize_t userblock = 0;
    if (root.id < 0 || fcpl.id < 0 || H5Oget_info(root.id, &info) < 0 || H5Pget_userblock(fcpl.id, &userblock) < 0) return false;
    const std::uint64_t base = userblock;  // addresses count from the end of the user block
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    const int fd = raw.handle();
    // Version 1 object header: a 16-byte prefix (version 1, the message
    // count, the header size), then messages of type (2 bytes), size (2),
    // flags and 3 reserved bytes.
    std::vector<std::uint8_t> prefix(16);
    if (!readAt(fd, prefix, base + info.addr) || prefix[0] != 1) return false;
    const std::uint64_t headerBytes = std::min<std::uint64_t>(little(prefix, 8, 4), 1 << 16);
    std::vector<std::uint8_t> header(headerBytes);
    if (!readAt(fd, header, base + info.addr + 16)) return false;
    std::uint64_t heap = 0;
    for (std::size_t at = 0; at + 8 <= header.size();) {
        const auto type = little(header, at, 2), size = little(header, at + 2, 2);
        if (type == 0x11 && size >= 16 && at + 8 + 16 <= header.size()) heap = little(header, at + 8 + 8, 8);  // symbol table: B-tree, heap
        at += 8 + size;
    }
    // Local heap: "HEAP", version, 3 reserved bytes, the data segment's
    // size, the offset of its first free block and its address.
    std::vector<std::uint8_t> heapHeader(32);
    if (heap == 0 || !readAt(fd, heapHeader, base + heap) || std::memcmp(heapHeader.data(), "HEAP", 4) != 0) return false;
    const std::uint64_t dataBytes = little(heapHeader, 8, 8);
    if (dataBytes <= 8 || dataBytes > kMaxHeapBytes) return false;
    std::vector<std::uint8_t> data(dataBytes);
    if (!readAt(fd, data, base + little(heapHeader, 24, 8))) return false;
    // Free blocks (their next block's offset, then their size) hold no names.
    std::vector<bool> free(dataBytes, false);
    std::uint64_t block = little(heapHeader, 16, 8);
    for (int guard = 0; block != kNoFreeBlock && block + 16 <= dataBytes && guard < 4096; ++guard) {
        const std::uint64_t size = std::min(little(data, block + 8, 8), dataBytes - block);
        for (std::uint64_t i = block; i < block + size; ++i) free[i] = true;
        block = little(data, block, 8);
    }
    // Offset 0 holds the empty name.
    for (std::uint64_t i = 8; i < dataBytes; ++i)
        if (!free[i] && data[i] != 0) return true;
    return false;
}

}  // namespace

std::optional<QStringList> mat73Names(const QString& path) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const H5Closer file{H5Fclose, H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT)};
    if (file.id < 0) return std::nullopt;
    // No writer names a variable with nothing or with bytes that are not
    // UTF-8: such a name is a damaged link (the walk stops there).
    QStringList names;
    auto collect = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        if (!name || name[0] == '\0') return -1;
        if (name[0] == '#') return 0;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(QByteArrayView(name));
        if (utf8.hasError()) return -1;
        static_cast<QStringList*>(data)->append(std::move(text));
        return 0;
    };
    hsize_t index = 0;
    if (H5Literate(file.id, H5_INDEX_NAME, H5_ITER_INC, &index, collect, &names) != 0) return std::nullopt;
    if (names.isEmpty() && rootHeapHoldsNames(file.id, path)) return std::nullopt;
    return names;
}

namespace {

// The classes MATLAB writes in MATLAB_class; an object of any other class
// carries MATLAB_object_decode beside it.
bool knownClass(const QString& c) {
    static const QStringList known{"double", "single", "int8",  "uint8",  "int16",   "uint16", "int32",          "uint32",
                                   "int64",  "uint64", "logical", "char", "cell", "struct", "function_handle"};
    return known.contains(c);
}

// Whether another top-level object than `name` carries a MATLAB_class.
bool othersHaveClass(hid_t file, const QString& name) {
    struct Search {
        QByteArray skip;
        bool found = false;
    } search{name.toUtf8(), false};
    auto visit = [](hid_t group, const char* link, const H5L_info_t*, void* data) -> herr_t {
        auto* s = static_cast<Search*>(data);
        if (link[0] == '#' || s->skip == link) return 0;
        const H5Closer obj{H5Oclose, H5Oopen(group, link, H5P_DEFAULT)};
        s->found = obj.id >= 0 && H5Aexists(obj.id, "MATLAB_class") > 0;
        return s->found ? 1 : 0;
    };
    hsize_t index = 0;
    H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, &index, visit, &search);
    return search.found;
}

// The field names of a struct's MATLAB_fields attribute (variable-length
// lists of characters); none when it has none or it cannot be read.
std::optional<QStringList> fieldNames(hid_t group) {
    if (H5Aexists(group, "MATLAB_fields") <= 0) return std::nullopt;
    const H5Closer attr{H5Aclose, H5Aopen(group, "MATLAB_fields", H5P_DEFAULT)};
    const H5Closer space{H5Sclose, attr.id >= 0 ? H5Aget_space(attr.id) : -1};
    // Read as stored: lists of one-byte characters or strings.
    const H5Closer memType{H5Tclose, attr.id >= 0 ? H5Aget_type(attr.id) : -1};
    const H5Closer item{H5Tclose, memType.id >= 0 && H5Tget_class(memType.id) == H5T_VLEN ? H5Tget_super(memType.id) : -1};
    const hssize_t n = space.id >= 0 ? H5Sget_simple_extent_npoints(space.id) : -1;
    if (n < 0 || n > 65536 || item.id < 0 || H5Tget_size(item.id) != 1) return std::nullopt;
    std::vector<hvl_t> lists(static_cast<std::size_t>(n));
    if (n > 0 && H5Aread(attr.id, memType.id, lists.data()) < 0) return std::nullopt;
    QStringList names;
    for (const hvl_t& l : lists) names << QString::fromUtf8(static_cast<const char*>(l.p), static_cast<qsizetype>(l.len));
    if (n > 0) H5Dvlen_reclaim(memType.id, space.id, H5P_DEFAULT, lists.data());
    return names;
}

// The first field named in the MATLAB_fields of the struct group `group` (or
// of a struct within it, `where` naming it) that the group does not hold.
std::optional<QString> missingField(hid_t group, const QString& where, int depth) {
    constexpr int kMaxDepth = 64;
    const auto names = fieldNames(group);
    if (!names || depth > kMaxDepth) return std::nullopt;
    for (const QString& field : *names) {
        const QByteArray link = field.toUtf8();
        const QString at = where + QLatin1Char('.') + field;
        if (H5Lexists(group, link.constData(), H5P_DEFAULT) <= 0) return at;
        H5O_info_t info{};
        if (H5Oget_info_by_name(group, link.constData(), &info, H5P_DEFAULT) < 0) return at;
        if (info.type != H5O_TYPE_GROUP) continue;
        const H5Closer sub{H5Gclose, H5Gopen2(group, link.constData(), H5P_DEFAULT)};
        if (sub.id < 0) return at;
        if (auto missing = missingField(sub.id, at, depth + 1)) return missing;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> mat73VariableProblem(const QString& path, const QString& name) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const H5Closer file{H5Fclose, H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT)};
    if (file.id < 0) return QStringLiteral("the file cannot be opened");
    const QByteArray key = "/" + name.toUtf8();
    H5O_info_t info{};
    if (H5Oget_info_by_name(file.id, key.constData(), &info, H5P_DEFAULT) < 0) return QStringLiteral("its object header cannot be read");
    const H5Closer object{H5Oclose, H5Oopen(file.id, key.constData(), H5P_DEFAULT)};
    if (object.id < 0) return QStringLiteral("its object header cannot be read");
    if (H5Aexists(object.id, "MATLAB_class") <= 0) {
        // A file of another writer may leave classes out; one that gives
        // its other variables theirs has lost this one's.
        if (othersHaveClass(file.id, name)) return QStringLiteral("its MATLAB_class attribute is missing");
        return std::nullopt;
    }
    const auto cls = stringAttribute(object.id, "MATLAB_class");
    if (!cls) return QStringLiteral("its MATLAB_class attribute cannot be read");
    if (!knownClass(*cls) && H5Aexists(object.id, "MATLAB_object_decode") <= 0)
        return QStringLiteral("its MATLAB_class attribute names no MATLAB class ('%1')").arg(*cls);
    if (info.type == H5O_TYPE_GROUP)
        if (const auto field = missingField(object.id, name, 0)) return QStringLiteral("its field '%1' is missing").arg(*field);
    return std::nullopt;
}

std::optional<QString> mat73Class(std::int64_t file, const QString& name) {
    const QByteArray path = "/" + name.toUtf8();
    if (H5Lexists(file, path.constData(), H5P_DEFAULT) <= 0) return std::nullopt;
    const H5Closer obj{H5Oclose, H5Oopen(file, path.constData(), H5P_DEFAULT)};
    if (obj.id < 0) return std::nullopt;
    return stringAttribute(obj.id, "MATLAB_class");
}

std::optional<Mat73Array> mat73ArrayInfo(const QString& path, const QString& name) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const H5Closer file{H5Fclose, H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT)};
    if (file.id < 0) return std::nullopt;
    const auto cls = mat73Class(file.id, name);
    const auto dtype = cls ? classType(*cls) : std::nullopt;
    if (!dtype) return std::nullopt;
    const QByteArray key = "/" + name.toUtf8();
    H5O_info_t oinfo;
    if (H5Oget_info_by_name(file.id, key.constData(), &oinfo, H5P_DEFAULT) < 0 || oinfo.type != H5O_TYPE_DATASET) return std::nullopt;
    const H5Closer ds{H5Dclose, H5Dopen2(file.id, key.constData(), H5P_DEFAULT)};
    if (ds.id < 0) return std::nullopt;
    // Empty arrays are stored as their extents with MATLAB_empty set.
    if (const auto empty = intAttribute(ds.id, "MATLAB_empty"); empty && *empty != 0) return std::nullopt;
    const H5Closer type{H5Tclose, H5Dget_type(ds.id)};
    const H5Closer space{H5Sclose, H5Dget_space(ds.id)};
    if (type.id < 0 || space.id < 0) return std::nullopt;
    const H5T_class_t tc = H5Tget_class(type.id);
    if (tc != H5T_INTEGER && tc != H5T_FLOAT) return std::nullopt;  // complex values are compounds
    const int rank = H5Sget_simple_extent_ndims(space.id);
    if (rank < 0 || rank > kMaxRank) return std::nullopt;
    hsize_t dims[kMaxRank] = {};
    H5Sget_simple_extent_dims(space.id, dims, nullptr);
    Mat73Array out{*dtype, {}};
    for (int k = rank; k-- > 0;) {  // HDF5 keeps MATLAB's extents reversed
        if (dims[k] > static_cast<hsize_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        out.shape.push_back(static_cast<std::int64_t>(dims[k]));
    }
    return out;
}

ArrayPtr readMat73Array(const QString& path, const QString& name, const Mat73Array& info, BlockPlacement* placement) {
    const DType stored = info.dtype == DType::Bool ? DType::UInt8 : info.dtype;
    const std::size_t itemSize = dtypeSize(stored);
    checkArrayBytes(info.shape, itemSize, path);
    auto damaged = [&] {
        return HostError(QStringLiteral("Cannot read MAT file %1: variable '%2' is damaged").arg(quoted(path), name));
    };
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const H5Closer file{H5Fclose, H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT)};
    if (file.id < 0) throw damaged();
    const H5Closer ds{H5Dclose, H5Dopen2(file.id, QByteArray("/" + name.toUtf8()).constData(), H5P_DEFAULT)};
    if (ds.id < 0) throw damaged();
    const Shape& shape = info.shape;
    std::vector<std::int64_t> dims(shape.rbegin(), shape.rend());
    // The stored elements, not the class, say how much data there must be:
    // a damaged type size would have HDF5 convert data that is not there.
    const H5Closer fileType{H5Tclose, H5Dget_type(ds.id)};
    const std::size_t storedSize = fileType.id >= 0 ? H5Tget_size(fileType.id) : 0;
    if (storedSize == 0 || storedSize > sizeof(double)) throw damaged();
    if (const char* why = storageProblem(ds.id, dims, storedSize))
        throw HostError(QStringLiteral("Cannot read MAT file %1: variable '%2' %3").arg(quoted(path), name, QString::fromUtf8(why)));
    if (const auto why = datasetProblem(ds.id, dims, storedSize))
        throw HostError(QStringLiteral("Cannot read MAT file %1: variable '%2' %3").arg(quoted(path), name, *why));
    const hid_t memType = nativeH5Type(stored);
    if (placement && shape.size() == 3 && info.dtype != DType::Bool && shapeSize(shape) > 1)
        if (const std::optional<std::uint64_t> at = rawDataOffset(ds.id, memType); at && placement->readsStoredAsIs(name, *at, stored, shape))
            return nullptr;
    ArrayBuilder b(stored, shape, Buffer::Uninitialized{});
    if (b.size() > 0) {
        if ((shape.size() == 2 || shape.size() == 3) && b.size() > 1) {
            // In blocks, transposed into the C-order result while other
            // blocks are read; each followed into the result by `placement`.
            const std::int64_t d0 = shape[0], d1 = shape.size() == 3 ? shape[1] : 1, d2 = shape.back();
            if (placement && shape.size() == 3 && info.dtype != DType::Bool) placement->begin(b.buffer(), stored, shape);
            else placement = nullptr;
            void* out = b.raw();
            const BlockConsumer placed = placement ? BlockConsumer([placement](const SlabBlock& block) { placement->placed(block); })
                                                   : BlockConsumer();
            const auto transpose = [&](const SlabBlock& block) {
                transposeColumnMajorSlab(block, out, itemSize, d0, d1, d2);
                if (placed) placed(block);
            };
            if (const std::optional<std::uint64_t> at = rawDataOffset(ds.id, memType)) {
                // Stored as is: read straight from the file on all cores.
                QFile raw(path);
                if (!raw.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
                    !readColumnMajorFile(raw.handle(), *at, itemSize, d0, d1, d2, out, placed))
                    throw damaged();
            } else if (!readDatasetBlocks(ds.id, memType, itemSize, dims, transpose)) {
                throw damaged();
            }
        } else {
            std::vector<std::byte> column(static_cast<std::size_t>(b.size()) * itemSize);
            if (!readDatasetInto(ds.id, memType, itemSize, dims, column.data())) throw damaged();
            const auto a = fromColumnMajor(column.data(), stored, shape);
            std::memcpy(b.raw(), a->origin<std::byte>(), column.size());
        }
    }
    ArrayPtr out = std::move(b).finish();
    if (info.dtype != DType::Bool) return out;
    // Logical data is one byte per element; anything but 0 is true.
    const auto* src = out->origin<std::uint8_t>();
    ArrayBuilder flags(DType::Bool, shape, Buffer::Uninitialized{});
    auto* dst = flags.data<bool>();
    for (std::int64_t i = 0, n = flags.size(); i < n; ++i) dst[i] = src[i] != 0;
    return std::move(flags).finish();
}

}  // namespace qorvex::fileio
