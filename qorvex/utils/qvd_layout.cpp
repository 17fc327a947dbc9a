/*
 * Stores a ValueDict as a tree of HDF5 groups and reads it back. Numbers and texts become
 * attributes of the dictionary's group, arrays become datasets, and lists and dictionaries become
 * subgroups. Two parallel string lists on each written group, qorvex_keys and qorvex_kinds, record
 * the order and type of its entries and steer the reading; a group without them is read as plain
 * HDF5. H5File::create() pairs the HDF5 file with a memory file, which close() writes out, so a
 * writer must finish with close().
 */
#include "qorvex/utils/qvd_layout.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/fileio_hdf5.h"
#include "qorvex/utils/hdf5_dataset_checks.h"
#include "qorvex/utils/hdf5_memory_file.h"

#include <QFile>

#include <hdf5.h>

#include <cstring>
#include <utility>

namespace qorvex::qvd {

using fileio::quoted;

namespace {

// Hid values go straight into HDF5 calls and back, so a narrower type would cut identifiers short.
static_assert(sizeof(hid_t) == sizeof(Hid));

// Used by both writer and reader, with the outermost dictionary at depth 0: depth 64 still passes
// and 65 is refused. It also bounds the recursion.
constexpr int kMaxDepth = 64;
constexpr int kMaxRank = 32;
// Limits the entries of a whole read, the links of one plain group and the length of one string
// list.
constexpr std::int64_t kMaxEntries = 1 << 20;
// Chunks of about a megabyte (whole frames of a typical volume) keep every
// thread busy when they are compressed and decompressed in parallel.
constexpr std::int64_t kChunkBytes = 1 << 20;
// Past level 4 deflate gets much slower and hardly smaller on OCT volumes.
constexpr int kDeflateLevel = 4;
// 256 MiB, the limit for one text and for all rows of a fixed-width string list together.
constexpr std::int64_t kMaxTextBytes = std::int64_t{1} << 28;

// Owns one HDF5 identifier and closes it with the right call.
class Handle {
public:
    using Closer = herr_t (*)(hid_t);
    // An empty handle holds -1, which reset() leaves alone.
    Handle() = default;
    Handle(hid_t id, Closer closer) : m_id(id), m_closer(closer) {}
    ~Handle() { reset(); }
    // The source gives up its identifier; otherwise both destructors would close it.
    Handle(Handle&& o) noexcept : m_id(o.m_id), m_closer(o.m_closer) { o.m_id = -1; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            m_id = o.m_id;
            m_closer = o.m_closer;
            o.m_id = -1;
        }
        return *this;
    }
    hid_t id() const { return m_id; }
    bool valid() const { return m_id >= 0; }
    void reset() {
        if (m_id >= 0 && m_closer) m_closer(m_id);
        m_id = -1;
    }

private:
    hid_t m_id = -1;
    Closer m_closer = nullptr;
};

// HDF5 reports failure with a negative identifier. `what` is the whole message of the HostError,
// so callers that know the file name it there.
Handle checked(hid_t id, Handle::Closer closer, const QString& what) {
    if (id < 0) throw HostError(what);
    return Handle(id, closer);
}

// Switches off HDF5's own printing of errors on the default error stack. Failures then show only
// in return values, which the callers have to test.
void quietErrors() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// Serves as the memory type when variable-length strings are read: HDF5 allocates each string, and
// the reader must release it with H5free_memory.
Handle utf8Type() {
    Handle t = checked(H5Tcopy(H5T_C_S1), H5Tclose, QStringLiteral("HDF5: cannot make a string type"));
    H5Tset_size(t.id(), H5T_VARIABLE);
    H5Tset_cset(t.id(), H5T_CSET_UTF8);
    return t;
}

// Fixed-length strings: unlike variable-length ones they never go through
// HDF5's global heap, whose reader does not survive damaged files.
Handle fixedUtf8Type(std::size_t bytes) {
    Handle t = checked(H5Tcopy(H5T_C_S1), H5Tclose, QStringLiteral("HDF5: cannot make a string type"));
    // HDF5 accepts no string type of size zero, so an empty text takes one byte.
    H5Tset_size(t.id(), std::max<std::size_t>(bytes, 1));
    // Null padding needs no terminator, so a text that fills all its bytes keeps the last one. A
    // null-terminated type would lose it.
    H5Tset_strpad(t.id(), H5T_STR_NULLPAD);
    H5Tset_cset(t.id(), H5T_CSET_UTF8);
    return t;
}

hid_t nativeType(DType d) { return fileio::nativeH5Type(d); }

// Element type of a stored numeric type; none for anything else.
std::optional<DType> storedType(hid_t type) {
    // Class, size and sign decide; byte order does not matter here, because reads name a native
    // memory type and HDF5 converts. A 2-byte float, for example, gives none.
    const H5T_class_t cls = H5Tget_class(type);
    const std::size_t size = H5Tget_size(type);
    if (cls == H5T_FLOAT) {
        if (size == 4) return DType::Float32;
        if (size == 8) return DType::Float64;
        return std::nullopt;
    }
    if (cls != H5T_INTEGER) return std::nullopt;
    const bool isSigned = H5Tget_sign(type) == H5T_SGN_2;
    switch (size) {
    case 1: return isSigned ? DType::Int8 : DType::UInt8;
    case 2: return isSigned ? DType::Int16 : DType::UInt16;
    case 4: return isSigned ? DType::Int32 : DType::UInt32;
    case 8: return isSigned ? DType::Int64 : DType::UInt64;
    default: return std::nullopt;
    }
}

// ---- writing -------------------------------------------------------------

void writeScalarAttribute(hid_t object, const QByteArray& name, hid_t type, const void* value) {
    // `value` must point to one element of `type`, which serves as both the stored and the memory
    // type. Creating an attribute whose name is already taken fails, so a name can be written once
    // per object.
    Handle space = checked(H5Screate(H5S_SCALAR), H5Sclose, QStringLiteral("HDF5: cannot make a dataspace"));
    Handle attr = checked(H5Acreate2(object, name.constData(), type, space.id(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                          QStringLiteral("HDF5: cannot write the attribute '%1'").arg(QString::fromUtf8(name)));
    if (H5Awrite(attr.id(), type, value) < 0) throw HostError(QStringLiteral("HDF5: cannot write the attribute '%1'").arg(QString::fromUtf8(name)));
}

// Halves the extents, first axis first, until a chunk holds at most kChunkBytes. A uint8 volume of
// 400 x 512 x 512 goes 400, 200, 100, 50, 25, 13, 7, 4 and ends at 4 x 512 x 512, exactly 1048576
// bytes.
std::vector<hsize_t> chunkShape(const Shape& shape, std::size_t itemSize) {
    std::vector<hsize_t> chunk(shape.begin(), shape.end());
    auto bytes = [&] {
        std::int64_t b = static_cast<std::int64_t>(itemSize);
        for (auto c : chunk) b *= static_cast<std::int64_t>(c);
        return b;
    };
    // The next axis is cut only once the one before it is down to 1: float64 data of 2 x 1000 x
    // 1000 ends at 1 x 125 x 1000. Rounding up keeps each extent at 1 or more and never above the
    // array's own, as HDF5 requires.
    for (std::size_t k = 0; k < chunk.size() && bytes() > kChunkBytes; ++k)
        while (chunk[k] > 1 && bytes() > kChunkBytes) chunk[k] = (chunk[k] + 1) / 2;
    return chunk;
}

void writeArray(hid_t group, const QByteArray& name, const ArrayPtr& array, Compression compression) {
    // Both ways of writing below take the data through a single pointer, so a strided view has to
    // be made contiguous first.
    const auto a = array->contiguous();
    std::vector<hsize_t> dims(a->shape().begin(), a->shape().end());
    Handle space = checked(dims.empty() ? H5Screate(H5S_SCALAR) : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr),
                           H5Sclose, QStringLiteral("HDF5: cannot make a dataspace"));
    Handle props = checked(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, QStringLiteral("HDF5: cannot make dataset properties"));
    // Chunks need at least one axis and no zero extent, so scalars and empty arrays are stored
    // without compression even when gzip is asked for.
    const bool gzip = compression == Compression::Gzip && !dims.empty() && a->size() > 0;
    // Shuffling regroups the bytes of many items by their position in the item, which changes
    // nothing for one-byte items.
    const bool shuffled = a->itemSize() > 1;
    std::vector<std::int64_t> chunk;
    if (gzip) {
        const auto hchunk = chunkShape(a->shape(), a->itemSize());
        chunk.assign(hchunk.begin(), hchunk.end());
        // HDF5 applies filters in the order they are set, so shuffle must come before deflate. The
        // chunk shape, shuffle flag and level passed to writeDeflatedChunks have to match what is
        // declared here, or readers would undo the wrong steps.
        H5Pset_chunk(props.id(), static_cast<int>(hchunk.size()), hchunk.data());
        if (shuffled) H5Pset_shuffle(props.id());
        H5Pset_deflate(props.id(), kDeflateLevel);
    }
    const hid_t type = nativeType(a->dtype());
    Handle ds = checked(H5Dcreate2(group, name.constData(), type, space.id(), H5P_DEFAULT, props.id(), H5P_DEFAULT), H5Dclose,
                        QStringLiteral("HDF5: cannot create the dataset '%1'").arg(QString::fromUtf8(name)));
    // An empty array has no data to write; the dataset itself still records its type and shape.
    const bool written = a->size() == 0 ||
                         (gzip ? fileio::writeDeflatedChunks(ds.id(), a->origin<std::byte>(), a->itemSize(), a->shape(), chunk, shuffled, kDeflateLevel)
                               : H5Dwrite(ds.id(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, a->origin<std::byte>()) >= 0);
    if (!written) throw HostError(QStringLiteral("HDF5: cannot write the dataset '%1'").arg(QString::fromUtf8(name)));
    // The stored number type does not tell booleans from integers, so this mark does.
    // Reader::dataset() looks for its presence, not its value.
    if (a->dtype() == DType::Bool) {
        const std::int8_t one = 1;
        writeScalarAttribute(ds.id(), "qorvex_bool", H5T_NATIVE_INT8, &one);
    }
}

void writeValueDict(hid_t group, const ValueDict& dict, Compression compression, int depth);

// Stores one entry and reports in `kind` the word that Reader::entry() later uses to find it
// again. A null leaves no object behind, just its kind. The two functions must know the same
// words: one that entry() does not know makes the file unreadable.
void writeValue(hid_t group, const QString& key, const Value& v, Compression compression, int depth, QString* kind) {
    const QByteArray name = escapeKey(key).toUtf8();
    switch (v.kind()) {
    case Value::Kind::Null: *kind = QStringLiteral("null"); return;
    case Value::Kind::Bool: {
        // Stored as a small integer; the kind "bool" is what turns it back into a truth value.
        const std::int8_t b = v.asBool() ? 1 : 0;
        writeScalarAttribute(group, name, H5T_NATIVE_INT8, &b);
        *kind = QStringLiteral("bool");
        return;
    }
    case Value::Kind::Int: {
        const std::int64_t i = v.asInt();
        writeScalarAttribute(group, name, H5T_NATIVE_INT64, &i);
        *kind = QStringLiteral("int");
        return;
    }
    case Value::Kind::Double: {
        const double d = v.asDouble();
        writeScalarAttribute(group, name, H5T_NATIVE_DOUBLE, &d);
        *kind = QStringLiteral("float");
        return;
    }
    case Value::Kind::Text: {
        const QByteArray utf8 = v.asText().toUtf8();
        Handle t = fixedUtf8Type(static_cast<std::size_t>(utf8.size()));
        // The type is one byte wide even for an empty text, so HDF5 reads one byte from this
        // buffer; it comes back as an empty text.
        const QByteArray padded = utf8.isEmpty() ? QByteArray(1, '\0') : utf8;
        writeScalarAttribute(group, name, t.id(), padded.constData());
        *kind = QStringLiteral("text");
        return;
    }
    case Value::Kind::Array:
        // A null array pointer is recorded as null and so reads back as a null value, not as an
        // array.
        if (!v.asArray()) {
            *kind = QStringLiteral("null");
            return;
        }
        writeArray(group, name, v.asArray(), compression);
        *kind = QStringLiteral("array");
        return;
    case Value::Kind::List: {
        // A list is stored as a dictionary with the keys "0", "1", "2" and so on, and entry()
        // checks that numbering when it turns the dictionary back into a list.
        ValueDict items;
        for (std::size_t i = 0; i < v.asList().size(); ++i) items.insert(QString::number(i), v.asList()[i]);
        H5Group sub(group, escapeKey(key), true);
        writeValueDict(sub.id(), items, compression, depth + 1);
        *kind = QStringLiteral("list");
        return;
    }
    case Value::Kind::Dict: {
        H5Group sub(group, escapeKey(key), true);
        writeValueDict(sub.id(), v.asDict(), compression, depth + 1);
        *kind = QStringLiteral("dict");
        return;
    }
    }
}

// Writes the members first and the two lists last, with exactly one kind per key in the same
// order. The group must not yet hold members or lists of these names, since creating them again
// fails.
void writeValueDict(hid_t group, const ValueDict& dict, Compression compression, int depth) {
    if (depth > kMaxDepth) throw ValueError(QStringLiteral("the value is nested too deeply to be saved"));
    QStringList kinds;
    for (int i = 0; i < dict.size(); ++i) {
        QString kind;
        writeValue(group, dict.keyAt(i), dict.valueAt(i), compression, depth, &kind);
        kinds << kind;
    }
    // The keys go in as they are, not escaped: entry() applies escapeKey() again to find the
    // member. Without this list the dictionary's order would be lost, as HDF5 would list members
    // by name.
    writeStringListAttribute(group, "qorvex_keys", dict.keys());
    writeStringListAttribute(group, "qorvex_kinds", kinds);
}

// ---- reading -------------------------------------------------------------

class Reader {
public:
    // The path is used in messages only; the open group is passed to each call.
    explicit Reader(QString path) : m_path(std::move(path)) {}

    // `what` completes a sentence that starts with the quoted entry, as in "'a/b' is missing".
    [[noreturn]] void fail(const QString& where, const QString& what) const {
        throw ValueError(QStringLiteral("qvd file %1: '%2' %3").arg(quoted(m_path), where, what));
    }

    // Counts over the whole tree, not per group, so many small groups reach the limit just as one
    // large group does.
    void count(const QString& where) {
        if (++m_entries > kMaxEntries) fail(where, QStringLiteral("makes the file hold too many entries"));
    }

    // The dictionary in `group`; `laidOut`: its parent records it as one of
    // ours, which has its key list.
    ValueDict dict(hid_t group, const QString& where, int depth, bool laidOut = false) {
        // Groups can be hard-linked into a cycle, and this limit ends such a walk with an error.
        if (depth > kMaxDepth) fail(where, QStringLiteral("is nested too deeply"));
        if (H5Aexists(group, "qorvex_keys") <= 0) {
            // A group of ours that lost its key list is damaged, not a plain
            // HDF5 group to read as whatever it still holds.
            if (laidOut || H5Aexists(group, "qorvex_kinds") > 0 || H5Aexists(group, "qorvex_format") > 0)
                throw ValueError(QStringLiteral("qvd file %1: %2 has lost its key list")
                                     .arg(quoted(m_path), where.isEmpty() ? QStringLiteral("the root group") : QStringLiteral("'%1'").arg(where)));
            return genericGroup(group, where, depth);
        }
        const QStringList keys = readStringListAttribute(group, "qorvex_keys");
        const QStringList kinds = readStringListAttribute(group, "qorvex_kinds");
        // The lists are read by the same index below, so unequal lengths would pair keys with
        // wrong kinds or run past the end.
        if (keys.size() != kinds.size()) fail(where, QStringLiteral("has a damaged key list"));
        ValueDict out;
        for (int i = 0; i < keys.size(); ++i) {
            count(where);
            out.insert(keys[i], entry(group, keys[i], kinds[i], where, depth));
        }
        return out;
    }

    // The recorded kind decides where to look: among the group's attributes for numbers and texts,
    // among its links for the rest. What is found there must then fit the kind. `parent` only
    // builds the path shown in messages.
    Value entry(hid_t group, const QString& key, const QString& kind, const QString& parent, int depth) {
        const QString where = parent.isEmpty() ? key : parent + QLatin1Char('/') + key;
        const QByteArray name = escapeKey(key).toUtf8();
        // Returns before any lookup, because the writer stores nothing for a null.
        if (kind == QLatin1String("null")) return Value();
        if (kind == QLatin1String("bool") || kind == QLatin1String("int") || kind == QLatin1String("float") || kind == QLatin1String("text")) {
            if (H5Aexists(group, name.constData()) <= 0) fail(where, QStringLiteral("is missing"));
            Value v = attribute(group, name, where);
            // attribute() returns the stored small integer as an int; any value but zero is true.
            if (kind == QLatin1String("bool") && v.isInt()) return Value(v.asInt() != 0);
            // Fails when just one of the two, the recorded kind or the stored value, is text.
            if ((kind == QLatin1String("text")) != v.isText()) fail(where, QStringLiteral("is not of its recorded kind"));
            return v;
        }
        if (H5Lexists(group, name.constData(), H5P_DEFAULT) <= 0) fail(where, QStringLiteral("is missing"));
        H5O_info_t info;
        // A link can exist while its target does not, so finding the link is not enough.
        if (H5Oget_info_by_name2(group, name.constData(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) fail(where, QStringLiteral("cannot be opened"));
        if (kind == QLatin1String("array")) {
            if (info.type != H5O_TYPE_DATASET) fail(where, QStringLiteral("is not a dataset"));
            Handle ds = checked(H5Dopen2(group, name.constData(), H5P_DEFAULT), H5Dclose, QStringLiteral("qvd file %1: '%2' cannot be opened").arg(quoted(m_path), where));
            Value v = dataset(ds.id(), where);
            // dataset() also returns texts, and null for a dataset without a dataspace extent;
            // neither may pass as an array.
            if (!v.isArray()) fail(where, QStringLiteral("is not an array"));
            return v;
        }
        if (kind != QLatin1String("dict") && kind != QLatin1String("list")) fail(where, QStringLiteral("has an unknown kind '%1'").arg(kind));
        if (info.type != H5O_TYPE_GROUP) fail(where, QStringLiteral("is not a group"));
        Handle sub = checked(H5Gopen2(group, name.constData(), H5P_DEFAULT), H5Gclose, QStringLiteral("qvd file %1: '%2' cannot be opened").arg(quoted(m_path), where));
        // The parent's kind says that this group was written with a key list, so its absence is an
        // error here and not a sign of plain HDF5.
        ValueDict d = dict(sub.id(), where, depth + 1, true);
        if (kind == QLatin1String("dict")) return d;
        ValueList items;
        // The items must be numbered without a gap and in order: the keys "0", "2" fail at i = 1,
        // where "1" is expected.
        for (int i = 0; i < d.size(); ++i) {
            if (d.keyAt(i) != QString::number(i)) fail(where, QStringLiteral("is a damaged list"));
            items.push_back(d.valueAt(i));
        }
        return items;
    }

    Value attribute(hid_t object, const QByteArray& name, const QString& where) {
        Handle attr = checked(H5Aopen(object, name.constData(), H5P_DEFAULT), H5Aclose, QStringLiteral("qvd file %1: '%2' cannot be opened").arg(quoted(m_path), where));
        Handle space = checked(H5Aget_space(attr.id()), H5Sclose, QStringLiteral("HDF5: no dataspace"));
        Handle type = checked(H5Aget_type(attr.id()), H5Tclose, QStringLiteral("HDF5: no type"));
        // The reads below fill a single variable, so more than one element would write past it. An
        // array of exactly one element is accepted like a scalar.
        if (H5Sget_simple_extent_type(space.id()) != H5S_SCALAR && H5Sget_simple_extent_npoints(space.id()) != 1)
            fail(where, QStringLiteral("is not a single value"));
        if (H5Tget_class(type.id()) == H5T_STRING) return readStringAttribute(attr.id(), type.id(), where);
        const auto d = storedType(type.id());
        if (!d) fail(where, QStringLiteral("has an unsupported element type"));
        if (const auto why = fileio::numberTypeProblem(type.id())) fail(where, *why);
        if (isFloating(*d)) {
            double x = 0;
            if (H5Aread(attr.id(), H5T_NATIVE_DOUBLE, &x) < 0) fail(where, QStringLiteral("cannot be read"));
            return x;
        }
        // Values above 9223372036854775807 do not fit Value's int64 and become doubles, which may
        // round them; smaller ones stay exact integers.
        if (*d == DType::UInt64) {
            std::uint64_t x = 0;
            if (H5Aread(attr.id(), H5T_NATIVE_UINT64, &x) < 0) fail(where, QStringLiteral("cannot be read"));
            if (x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<double>(x);
            return static_cast<std::int64_t>(x);
        }
        // The integer types left here all fit int64, so HDF5 can widen them without loss.
        std::int64_t x = 0;
        if (H5Aread(attr.id(), H5T_NATIVE_INT64, &x) < 0) fail(where, QStringLiteral("cannot be read"));
        return x;
    }

    // Handles both ways HDF5 keeps strings: variable-length, where HDF5 allocates the text, and
    // fixed-length, where the buffer is made here.
    QString readStringAttribute(hid_t attr, hid_t type, const QString& where) {
        if (H5Tis_variable_str(type) > 0) {
            Handle mem = utf8Type();
            char* p = nullptr;
            if (H5Aread(attr, mem.id(), &p) < 0) fail(where, QStringLiteral("cannot be read"));
            // A null pointer stands for an empty text. The bytes are copied into the QString
            // before HDF5's memory is released.
            const QString s = p ? QString::fromUtf8(p, static_cast<qsizetype>(strnlen(p, kMaxTextBytes))) : QString();
            if (p) H5free_memory(p);
            return s;
        }
        const std::size_t size = H5Tget_size(type);
        // The size comes from the file, so it is checked before a buffer of that size is
        // allocated.
        if (size == 0 || size > static_cast<std::size_t>(kMaxTextBytes)) fail(where, QStringLiteral("is a text of unusable size"));
        std::vector<char> buf(size + 1, '\0');
        Handle mem = fixedUtf8Type(size);
        if (H5Aread(attr, mem.id(), buf.data()) < 0) fail(where, QStringLiteral("cannot be read"));
        // Stops at the first zero byte, which drops the padding, or at the full size when the text
        // has none.
        return QString::fromUtf8(buf.data(), static_cast<qsizetype>(strnlen(buf.data(), size)));
    }

    // Returns an array, a text for a single string, or null for a dataset with a null dataspace.
    // Callers that need an array must check what they got.
    Value dataset(hid_t ds, const QString& where) {
        Handle space = checked(H5Dget_space(ds), H5Sclose, QStringLiteral("HDF5: no dataspace"));
        Handle type = checked(H5Dget_type(ds), H5Tclose, QStringLiteral("HDF5: no type"));
        const H5S_class_t sclass = H5Sget_simple_extent_type(space.id());
        if (sclass == H5S_NULL) return Value();
        const int rank = H5Sget_simple_extent_ndims(space.id());
        if (rank < 0 || rank > kMaxRank) fail(where, QStringLiteral("has an unusable rank"));
        std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
        if (rank > 0) H5Sget_simple_extent_dims(space.id(), dims.data(), nullptr);
        Shape shape;
        for (auto d : dims) {
            // HDF5 extents are unsigned and Shape is signed, so a larger one would turn negative.
            if (d > static_cast<hsize_t>(std::numeric_limits<std::int64_t>::max())) fail(where, QStringLiteral("has unusable extents"));
            shape.push_back(static_cast<std::int64_t>(d));
        }
        if (H5Tget_class(type.id()) == H5T_STRING) {
            if (rank != 0) fail(where, QStringLiteral("is an array of texts, which is not supported"));
            Handle mem = utf8Type();
            if (H5Tis_variable_str(type.id()) > 0) {
                char* p = nullptr;
                if (H5Dread(ds, mem.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &p) < 0) fail(where, QStringLiteral("cannot be read"));
                const QString s = p ? QString::fromUtf8(p, static_cast<qsizetype>(strnlen(p, kMaxTextBytes))) : QString();
                if (p) H5free_memory(p);
                return s;
            }
            const std::size_t size = H5Tget_size(type.id());
            if (size == 0 || size > static_cast<std::size_t>(kMaxTextBytes)) fail(where, QStringLiteral("is a text of unusable size"));
            // Runs before the buffer is allocated; a single text counts as one item of `size`
            // bytes without axes.
            checkStorage(ds, {}, size, where);
            std::vector<char> buf(size + 1, '\0');
            Handle fixed = fixedUtf8Type(size);
            if (H5Dread(ds, fixed.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data()) < 0) fail(where, QStringLiteral("cannot be read"));
            return QString::fromUtf8(buf.data(), static_cast<qsizetype>(strnlen(buf.data(), size)));
        }
        auto dtype = storedType(type.id());
        if (!dtype) fail(where, QStringLiteral("has an unsupported element type (complex, compound or other non-numeric data)"));
        const bool isBool = H5Aexists(ds, "qorvex_bool") > 0;
        // The extents are whatever the file declares, so both checks have to come before the array
        // is allocated.
        fileio::checkArrayBytes(shape, dtypeSize(*dtype), m_path);
        checkStorage(ds, shape, dtypeSize(*dtype), where);
        ArrayBuilder b(*dtype, shape, Buffer::Uninitialized{});
        // The buffer starts uninitialised, so a failed read has to throw and must not hand the
        // array on. An empty array has nothing to read.
        if (b.size() > 0 && !fileio::readDatasetInto(ds, nativeType(*dtype), dtypeSize(*dtype), shape, b.raw()))
            throw HostError(QStringLiteral("Cannot read qvd file %1: the data of '%2' is damaged").arg(quoted(m_path), where));
        auto arr = std::move(b).finish();
        // Booleans are stored as bytes. Each is compared with zero instead of copied, because a
        // C++ bool may hold only 0 or 1 while a file may hold any byte.
        if (isBool) {
            if (*dtype != DType::UInt8) fail(where, QStringLiteral("is a damaged boolean array"));
            ArrayBuilder bb(DType::Bool, shape, Buffer::Uninitialized{});
            const auto* src = arr->origin<std::uint8_t>();
            auto* dst = bb.data<bool>();
            for (std::int64_t i = 0, n = bb.size(); i < n; ++i) dst[i] = src[i] != 0;
            arr = std::move(bb).finish();
        }
        if (rank == 0) return arr->reshape({});
        return arr;
    }

    // Each check gives a reason, or nothing when it has no objection; the first reason found
    // becomes the error for `where`.
    void checkStorage(hid_t ds, const Shape& shape, std::size_t itemSize, const QString& where) const {
        if (const char* why = fileio::storageProblem(ds, shape, itemSize)) fail(where, QString::fromLatin1(why));
        if (const auto why = fileio::datasetProblem(ds, shape, itemSize)) fail(where, *why);
    }

    // A group of a plain HDF5 file: members by name, then its attributes.
    ValueDict genericGroup(hid_t group, const QString& where, int depth) {
        H5G_info_t ginfo;
        if (H5Gget_info(group, &ginfo) < 0) fail(where, QStringLiteral("cannot be read"));
        // Refuses an oversized group before walking it; count() still adds its members to the
        // total of the whole read.
        if (static_cast<std::int64_t>(ginfo.nlinks) > kMaxEntries) fail(where, QStringLiteral("holds too many entries"));
        ValueDict out;
        for (hsize_t i = 0; i < ginfo.nlinks; ++i) {
            // The first call has no buffer and returns the name's length without its terminator;
            // the second call fetches the name, hence the extra byte.
            const ssize_t len = H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, nullptr, 0, H5P_DEFAULT);
            if (len < 0 || len > 65535) fail(where, QStringLiteral("has a damaged member list"));
            std::vector<char> buf(static_cast<std::size_t>(len) + 1, '\0');
            H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, buf.data(), buf.size(), H5P_DEFAULT);
            const QString name = QString::fromUtf8(buf.data());
            const QString sub = where.isEmpty() ? name : where + QLatin1Char('/') + name;
            count(sub);
            H5O_info_t info;
            if (H5Oget_info_by_name2(group, buf.data(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) continue;  // dangling link
            if (info.type == H5O_TYPE_GROUP) {
                Handle g = checked(H5Gopen2(group, buf.data(), H5P_DEFAULT), H5Gclose, QStringLiteral("cannot open '%1'").arg(sub));
                // `laidOut` stays false: a subgroup with a key list is read by that list, and one
                // without any of our marks as plain HDF5.
                out.insert(name, dict(g.id(), sub, depth + 1));
            } else if (info.type == H5O_TYPE_DATASET) {
                Handle ds = checked(H5Dopen2(group, buf.data(), H5P_DEFAULT), H5Dclose, QStringLiteral("cannot open '%1'").arg(sub));
                Value v = dataset(ds.id(), sub);
                // In a plain file a dataset without axes is just a number, so it becomes a scalar.
                // In our own files entry() keeps it as an array.
                if (v.isArray() && v.asArray() && v.asArray()->ndim() == 0) v = scalarOf(*v.asArray());
                out.insert(name, std::move(v));
            }
        }
        for (const QByteArray& attr : attributeNames(group, where)) {
            const QString name = QString::fromUtf8(attr);
            // Our own bookkeeping is not data. Where a member and an attribute share a name, the
            // member read above wins.
            if (name.startsWith(QLatin1String("qorvex_")) || out.contains(name)) continue;
            count(name);
            // An attribute that cannot be represented, such as one with several numbers, is left
            // out and the rest of the group is still read. Only ValueError is caught; a HostError
            // ends the read.
            try {
                out.insert(name, attribute(group, attr, name));
            } catch (const ValueError& e) {
                qCDebug(lcFileIO, "skipping attribute: %s", e.what());
            }
        }
        return out;
    }

    // The names of an object's attributes in name order, in one pass over
    // its attribute messages.
    std::vector<QByteArray> attributeNames(hid_t object, const QString& where) {
        std::vector<QByteArray> names;
        auto collect = [](hid_t, const char* name, const H5A_info_t*, void* data) -> herr_t {
            auto* out = static_cast<std::vector<QByteArray>*>(data);
            // A positive return ends the iteration early without being an error, which bounds the
            // memory the names take. A negative result from H5Aiterate2 is the failure tested
            // below.
            if (out->size() >= static_cast<std::size_t>(kMaxEntries)) return 1;
            out->emplace_back(name, static_cast<qsizetype>(strnlen(name, 65536)));
            return 0;
        };
        hsize_t at = 0;
        if (H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, &at, collect, &names) < 0)
            fail(where, QStringLiteral("has a damaged attribute list"));
        return names;
    }

    static Value scalarOf(const NdArray& a) {
        const double d = a.reshape({1})->valueAt(std::array<std::int64_t, 1>{0});
        if (a.dtype() == DType::Bool) return d != 0;
        if (isFloating(a.dtype())) return d;
        // Integers are read again as int64, since a double has only 53 bits of precision:
        // 9007199254740993 would come out as 9007199254740992.
        return a.reshape({1})->toVector<std::int64_t>().front();
    }

private:
    QString m_path;
    // Shared by all nested groups of one read; a new Reader starts again at zero.
    std::int64_t m_entries = 0;
};

}  // namespace

// Makes a key usable as the name of an HDF5 link or attribute. '/' separates path steps in HDF5, a
// lone "." means the group itself, and names starting with "qorvex_" could clash with our own
// attributes. So "a/b" becomes "a%2Fb" and "qorvex_keys" becomes "%71orvex_keys".
QString escapeKey(const QString& key) {
    QString out;
    for (int i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        // Escaping the escape character itself keeps different keys apart: the key "a%2Fb" becomes
        // "a%252Fb" and cannot meet the name made from "a/b".
        if (c == u'%') out += QStringLiteral("%25");
        else if (c == u'/') out += QStringLiteral("%2F");
        else if (i == 0 && c == u'.') out += QStringLiteral("%2E");
        else if (i == 0 && c == u'q' && key.startsWith(QLatin1String("qorvex_"))) out += QStringLiteral("%71");
        else out += c;
    }
    // HDF5 needs a name, so the empty key gets one that no other key produces: the key "%00"
    // itself becomes "%2500".
    if (out.isEmpty()) out = QStringLiteral("%00");
    return out;
}

// The match is exact and case-sensitive, so "GZIP" throws; an empty text means no compression.
Compression compressionFromText(const QString& text) {
    if (text == QLatin1String("gzip")) return Compression::Gzip;
    if (text.isEmpty() || text == QLatin1String("none")) return Compression::None;
    throw ValueError(QStringLiteral("unknown compression '%1' (use \"gzip\" or \"none\")").arg(text));
}

void writeDict(Hid group, const ValueDict& dict, Compression compression) {
    quietErrors();
    writeValueDict(group, dict, compression, 0);
}

ValueDict readDict(Hid group, const QString& path) {
    quietErrors();
    // A new Reader for each call, so the entry limit applies to one read.
    Reader r(path);
    return r.dict(group, QString(), 0);
}

// Reads a single entry without loading its neighbours, which saves time when the others are large
// arrays. It needs a group with our key list; a plain HDF5 group has none and ends in the
// HostError below.
Value readEntry(Hid group, const QString& key, const QString& path) {
    quietErrors();
    const QStringList keys = readStringListAttribute(group, "qorvex_keys");
    const QStringList kinds = readStringListAttribute(group, "qorvex_kinds");
    const auto i = keys.indexOf(key);
    if (i < 0 || keys.size() != kinds.size()) throw HostError(QStringLiteral("%1 holds no entry '%2'").arg(quoted(path), key));
    Reader r(path);
    return r.entry(group, key, kinds[i], QString(), 1);
}

void writeTextAttribute(Hid object, const char* name, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    Handle t = fixedUtf8Type(static_cast<std::size_t>(utf8.size()));
    const QByteArray padded = utf8.isEmpty() ? QByteArray(1, '\0') : utf8;
    writeScalarAttribute(object, QByteArray(name), t.id(), padded.constData());
}

// Returns an empty text when the attribute is absent, is not a string or fails to read as text, so
// callers cannot tell these cases from a stored empty text.
QString readTextAttribute(Hid object, const char* name) {
    quietErrors();
    if (H5Aexists(object, name) <= 0) return QString();
    // Uses Handle directly instead of checked(), because a failure here gives an empty text and no
    // exception.
    Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attr.valid()) return QString();
    Handle type(H5Aget_type(attr.id()), H5Tclose);
    if (!type.valid() || H5Tget_class(type.id()) != H5T_STRING) return QString();
    Reader r(QString{});
    try {
        return r.readStringAttribute(attr.id(), type.id(), QString::fromUtf8(name));
    } catch (const ValueError&) {
        return QString();
    }
}

// Packs the texts into a table of equal rows, as wide as the longest one in UTF-8 bytes: "a" and
// "bcd" give a width of 3 and the six bytes a, 0, 0, b, c, d. One very long text therefore widens
// each row.
void writeStringListAttribute(Hid object, const char* name, const QStringList& values) {
    std::vector<QByteArray> utf8;
    std::size_t width = 1;
    for (const auto& v : values) {
        utf8.push_back(v.toUtf8());
        width = std::max<std::size_t>(width, static_cast<std::size_t>(utf8.back().size()));
    }
    std::vector<char> packed(width * std::max<std::size_t>(values.size(), 1), '\0');
    for (std::size_t i = 0; i < utf8.size(); ++i) std::memcpy(packed.data() + i * width, utf8[i].constData(), static_cast<std::size_t>(utf8[i].size()));
    const hsize_t n = values.size();
    Handle space = checked(H5Screate_simple(1, &n, nullptr), H5Sclose, QStringLiteral("HDF5: cannot make a dataspace"));
    Handle t = fixedUtf8Type(width);
    Handle attr = checked(H5Acreate2(object, name, t.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                          QStringLiteral("HDF5: cannot write the attribute '%1'").arg(QString::fromUtf8(name)));
    // An empty list has no data to write, but the attribute is still created: Reader::dict() takes
    // its presence as the sign of a group with a key list, even for an empty dictionary.
    if (n > 0 && H5Awrite(attr.id(), t.id(), packed.data()) < 0)
        throw HostError(QStringLiteral("HDF5: cannot write the attribute '%1'").arg(QString::fromUtf8(name)));
}

// An absent attribute gives an empty list, while one that is present but unreadable throws. A
// caller that must tell absent from empty has to ask H5Aexists first, as Reader::dict() does.
QStringList readStringListAttribute(Hid object, const char* name) {
    quietErrors();
    const QString what = QStringLiteral("the list '%1' is damaged").arg(QString::fromUtf8(name));
    if (H5Aexists(object, name) <= 0) return {};
    Handle attr = checked(H5Aopen(object, name, H5P_DEFAULT), H5Aclose, what);
    Handle space = checked(H5Aget_space(attr.id()), H5Sclose, what);
    Handle type = checked(H5Aget_type(attr.id()), H5Tclose, what);
    if (H5Tget_class(type.id()) != H5T_STRING || H5Sget_simple_extent_ndims(space.id()) != 1) throw ValueError(what);
    const hssize_t n = H5Sget_simple_extent_npoints(space.id());
    // Checked before the length is used to size a buffer.
    if (n < 0 || n > kMaxEntries) throw ValueError(what);
    QStringList out;
    if (H5Tis_variable_str(type.id()) > 0) {
        // The pointers start as null, so entries that HDF5 leaves unset read as empty texts; the
        // others are released one by one.
        std::vector<char*> ptrs(static_cast<std::size_t>(n), nullptr);
        Handle mem = utf8Type();
        if (n > 0 && H5Aread(attr.id(), mem.id(), ptrs.data()) < 0) throw ValueError(what);
        for (char* p : ptrs) {
            out << (p ? QString::fromUtf8(p, static_cast<qsizetype>(strnlen(p, kMaxTextBytes))) : QString());
            if (p) H5free_memory(p);
        }
        return out;
    }
    const std::size_t width = H5Tget_size(type.id());
    // With n at most 2^20 and the width at most 65536, the product is at most 2^36 and cannot
    // overflow, so the width has to be tested before multiplying.
    if (width == 0 || width > 65536 || static_cast<std::int64_t>(width) * n > kMaxTextBytes) throw ValueError(what);
    std::vector<char> packed(width * static_cast<std::size_t>(std::max<hssize_t>(n, 1)), '\0');
    Handle mem = fixedUtf8Type(width);
    if (n > 0 && H5Aread(attr.id(), mem.id(), packed.data()) < 0) throw ValueError(what);
    for (hssize_t i = 0; i < n; ++i) {
        const char* p = packed.data() + static_cast<std::size_t>(i) * width;
        // A text as wide as the row has no zero byte after it, so the search must stop at `width`
        // or it would run into the next row.
        out << QString::fromUtf8(p, static_cast<qsizetype>(strnlen(p, width)));
    }
    return out;
}

// ---- files and groups ----------------------------------------------------------

H5File H5File::create(const QString& tempPath, const QString& target) {
    quietErrors();
    // The newest file format: its metadata carries checksums, so a damaged
    // file is refused instead of being misread.
    Handle fapl = checked(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, QStringLiteral("HDF5: no file properties"));
    // Older formats also keep an attribute below 64 KiB, which the key list of a large dictionary
    // can exceed.
    H5Pset_libver_bounds(fapl.id(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    auto memory = std::make_unique<fileio::Hdf5MemoryFile>();
    memory->configure(fapl.id());
    const hid_t f = H5Fcreate(QFile::encodeName(tempPath).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.id());
    // The message names the target the user chose, not the temporary path.
    if (f < 0) throw HostError(QStringLiteral("Cannot write %1: the file cannot be created").arg(quoted(target)));
    const hid_t root = H5Gopen2(f, "/", H5P_DEFAULT);
    if (root < 0) {
        // No H5File owns the identifier yet, so it has to be closed by hand.
        H5Fclose(f);
        throw HostError(QStringLiteral("Cannot write %1").arg(quoted(target)));
    }
    H5File file(f, root, target);
    file.m_writeTo = tempPath;
    // The memory file has to last as long as the HDF5 file configured with it, so the H5File takes
    // it over.
    file.m_memory = std::move(memory);
    return file;
}

H5File H5File::open(const QString& path) {
    quietErrors();
    fileio::requireFile(path);
    const QByteArray p = QFile::encodeName(path);
    // Tells a file of another kind from an HDF5 file that fails to open, which is reported as
    // damaged below.
    if (H5Fis_hdf5(p.constData()) <= 0) throw HostError(QStringLiteral("Cannot read %1: not an HDF5 (qvd) file").arg(quoted(path)));
    Handle fapl = checked(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, QStringLiteral("HDF5: no file properties"));
    // With the strong degree, closing the file also closes objects still open in it; by default a
    // forgotten identifier would keep the file open.
    H5Pset_fclose_degree(fapl.id(), H5F_CLOSE_STRONG);
    const hid_t f = H5Fopen(p.constData(), H5F_ACC_RDONLY, fapl.id());
    if (f < 0) throw HostError(QStringLiteral("Cannot read %1: the file is damaged").arg(quoted(path)));
    const hid_t root = H5Gopen2(f, "/", H5P_DEFAULT);
    if (root < 0) {
        H5Fclose(f);
        throw HostError(QStringLiteral("Cannot read %1: the file is damaged").arg(quoted(path)));
    }
    // From here on the H5File owns both identifiers, so the throw below closes them.
    H5File file(f, root, path);
    // Our files are written with 8-byte addresses and lengths: a superblock
    // that says otherwise has every length in the file read as another.
    if (H5Aexists(root, "qorvex_format") > 0) {
        Handle fcpl(H5Fget_create_plist(f), H5Pclose);
        std::size_t offsets = 0, lengths = 0;
        if (!fcpl.valid() || H5Pget_sizes(fcpl.id(), &offsets, &lengths) < 0 || offsets != 8 || lengths != 8)
            throw HostError(QStringLiteral("Cannot read %1: the file is damaged: its superblock declares %2-byte addresses and %3-byte lengths, "
                                           "not the 8 and 8 it was written with")
                                .arg(quoted(path)).arg(offsets).arg(lengths));
    }
    return file;
}

H5File::H5File(H5File&& other) noexcept
    : m_id(other.m_id),
      m_root(other.m_root),
      m_path(std::move(other.m_path)),
      m_writeTo(std::move(other.m_writeTo)),
      m_memory(std::move(other.m_memory)) {
    // The source must forget both identifiers, or its destructor would close the file under the
    // new owner.
    other.m_id = -1;
    other.m_root = -1;
}

// Closes without calling writeTo(), so a file given up before close(), for instance by an
// exception, does not reach its path. The root group goes before the file it belongs to.
H5File::~H5File() {
    if (m_root >= 0) H5Gclose(m_root);
    if (m_id >= 0) H5Fclose(m_id);
}

// Completes a created file and writes it out; for a file opened for reading it only closes. A
// second call returns early, so the output is written once.
void H5File::close() {
    if (m_root >= 0) H5Gclose(m_root);
    m_root = -1;
    if (m_id < 0) return;
    // The member is set to -1 before the result is known, so the destructor does not close the
    // same identifier again when this throws.
    const bool closed = H5Fclose(std::exchange(m_id, -1)) >= 0;
    if (!closed) throw HostError(QStringLiteral("Cannot write %1: the file could not be completed").arg(quoted(m_path)));
    // Has to follow H5Fclose, which flushes what HDF5 still holds back; earlier the memory file
    // could be incomplete.
    if (m_memory) m_memory->writeTo(m_writeTo, m_path);
}

// The name is used as given, so a key must go through escapeKey() first, or a '/' in it would be
// taken as a path. Creating a group that already exists fails, as does opening one that does not.
H5Group::H5Group(Hid parent, const QString& name, bool create) {
    const QByteArray n = name.toUtf8();
    m_id = create ? H5Gcreate2(parent, n.constData(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT) : H5Gopen2(parent, n.constData(), H5P_DEFAULT);
    if (m_id < 0) throw HostError(QStringLiteral("HDF5: cannot %1 the group '%2'").arg(create ? QStringLiteral("create") : QStringLiteral("open"), name));
}

H5Group::~H5Group() {
    if (m_id >= 0) H5Gclose(m_id);
}

// Checks the link before its target, so a missing name, a dangling link and a dataset of that name
// all give false.
bool H5Group::exists(Hid parent, const QString& name) {
    const QByteArray n = name.toUtf8();
    if (H5Lexists(parent, n.constData(), H5P_DEFAULT) <= 0) return false;
    H5O_info_t info;
    return H5Oget_info_by_name2(parent, n.constData(), &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 && info.type == H5O_TYPE_GROUP;
}

}  // namespace qorvex::qvd
