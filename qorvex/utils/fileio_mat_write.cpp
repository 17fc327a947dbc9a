// MAT files: writing (matio; v5, or v7.3 for variables past 2 GiB).

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/fileio_mat5.h"
#include "qorvex/utils/mat5_pieces.h"
#include "qorvex/utils/mat_support.h"

#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QRegularExpression>

#include <cstring>
#include <deque>

namespace qorvex {

using namespace fileio;

namespace {

// 2147483648 - 1024 = 2147482624 bytes. write_mat_file holds this against the largest single
// array, not the sum of all, and an array of exactly this size still goes to v5.
constexpr std::int64_t kV5Limit = (std::int64_t{1} << 31) - 1024;
// Bounds the recursion of build, list and structure. A variable itself is depth 0, so an item 64
// levels down still passes and one at level 65 throws.
constexpr int kMaxDepth = 64;
constexpr const char* kHeaderText = "MATLAB 5.0 MAT-file, written by StrataView";

// Bool shares the class of UInt8; numeric adds the logical flag that tells them apart. Float64
// leaves the switch for the return below it.
matio_classes classOf(DType d) {
    switch (d) {
    case DType::Bool: return MAT_C_UINT8;
    case DType::Int8: return MAT_C_INT8;
    case DType::UInt8: return MAT_C_UINT8;
    case DType::Int16: return MAT_C_INT16;
    case DType::UInt16: return MAT_C_UINT16;
    case DType::Int32: return MAT_C_INT32;
    case DType::UInt32: return MAT_C_UINT32;
    case DType::Int64: return MAT_C_INT64;
    case DType::UInt64: return MAT_C_UINT64;
    case DType::Float32: return MAT_C_SINGLE;
    case DType::Float64: break;
    }
    return MAT_C_DOUBLE;
}

// The element type of the buffer numeric fills. It must stay in step with classOf, case by case,
// because matio reads the buffer's raw bytes by this type.
matio_types typeOf(DType d) {
    switch (d) {
    case DType::Bool: return MAT_T_UINT8;
    case DType::Int8: return MAT_T_INT8;
    case DType::UInt8: return MAT_T_UINT8;
    case DType::Int16: return MAT_T_INT16;
    case DType::UInt16: return MAT_T_UINT16;
    case DType::Int32: return MAT_T_INT32;
    case DType::UInt32: return MAT_T_UINT32;
    case DType::Int64: return MAT_T_INT64;
    case DType::UInt64: return MAT_T_UINT64;
    case DType::Float32: return MAT_T_SINGLE;
    case DType::Float64: break;
    }
    return MAT_T_DOUBLE;
}

// One letter and up to 62 more characters give MATLAB's limit of 63: "x_1" passes, while "_x",
// "1x" and an empty name fail. Used for variable names and for the keys of nested dictionaries.
bool validFieldName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,62}$"));
    return re.match(name).hasMatch();
}

// Builds matio variables from Values; the element buffers live here until
// the variables are written (matio is told not to copy them).
class Builder {
public:
    // The caller owns the returned variable, but its elements stay in m_buffers, so the Builder
    // must outlive it. Below depth 0, `name` is a path for error messages, such as "a.b{2}".
    matvar_t* build(const QString& name, const Value& v, int depth = 0) {
        if (depth > kMaxDepth) throw ValueError(QStringLiteral("'%1' is nested too deeply for a MAT file").arg(name));
        // Holds the bytes cname points to, so it has to live until the variable is created. Nested
        // values get no name of their own: their cell index or field name identifies them.
        const QByteArray n = name.toUtf8();
        const char* cname = depth == 0 ? n.constData() : nullptr;
        switch (v.kind()) {
        // MAT files have no null, so it becomes an empty 0x0 double, as does a null array pointer
        // below. Single numbers and booleans become 1x1 arrays.
        case Value::Kind::Null: return numeric(cname, NdArray::zeros(DType::Float64, {0, 0}));
        case Value::Kind::Bool: return numeric(cname, NdArray::full<bool>({1, 1}, v.asBool()));
        case Value::Kind::Int: return numeric(cname, NdArray::full<std::int64_t>({1, 1}, v.asInt()));
        case Value::Kind::Double: return numeric(cname, NdArray::full<double>({1, 1}, v.asDouble()));
        case Value::Kind::Text: return text(cname, v.asText());
        case Value::Kind::Array: return v.asArray() ? numeric(cname, v.asArray()) : numeric(cname, NdArray::zeros(DType::Float64, {0, 0}));
        case Value::Kind::List: return list(cname, name, v.asList(), depth);
        case Value::Kind::Dict: return structure(cname, name, v.asDict(), depth);
        }
        return nullptr;
    }

private:
    // Turns a null result of matio into a HostError, so the callers can use the pointer at once.
    matvar_t* checked(matvar_t* v, const QString& what) {
        if (!v) throw HostError(QStringLiteral("cannot build the MAT variable for %1").arg(what));
        return v;
    }

    // MATLAB arrays have at least two dimensions: shape {} becomes {1, 1}, and {5} becomes the row
    // {1, 5}. Higher ranks keep their shape.
    matvar_t* numeric(const char* name, ArrayPtr a) {
        Shape shape = a->shape();
        if (shape.empty()) shape = {1, 1};
        else if (shape.size() == 1) shape.insert(shape.begin(), 1);
        std::vector<std::size_t> dims(shape.begin(), shape.end());
        const std::size_t bytes = static_cast<std::size_t>(a->size()) * a->itemSize();
        // At least one byte, so that data() is a usable pointer for an empty array too; matio is
        // then given a null pointer instead of the buffer.
        auto& buf = m_buffers.emplace_back(std::max<std::size_t>(bytes, 1));
        // MATLAB lets the first index run fastest. The rows (1, 2, 3) and (4, 5, 6) of a 2x3 array
        // are thus laid out as 1, 4, 2, 5, 3, 6.
        fileio::toColumnMajor(*a, buf.data());
        // With this flag matio keeps the pointer into m_buffers and leaves freeing it to the
        // Builder.
        const int opt = MAT_F_DONT_COPY_DATA | (a->dtype() == DType::Bool ? MAT_F_LOGICAL : 0);
        return checked(Mat_VarCreate(name, classOf(a->dtype()), typeOf(a->dtype()), static_cast<int>(dims.size()), dims.data(),
                                     bytes ? buf.data() : nullptr, opt),
                       QStringLiteral("an array"));
    }

    // Stored as a row of UTF-16 code units, so the width counts units, not characters: "ab" is 1x2
    // in 4 bytes, and a character outside the basic plane takes two columns. An empty text is 0x0.
    matvar_t* text(const char* name, const QString& s) {
        std::size_t dims[2] = {s.isEmpty() ? 0u : 1u, static_cast<std::size_t>(s.size())};
        auto& buf = m_buffers.emplace_back(std::max<std::size_t>(static_cast<std::size_t>(s.size()) * 2, 2));
        std::memcpy(buf.data(), s.utf16(), static_cast<std::size_t>(s.size()) * 2);
        return checked(Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT16, 2, dims, s.isEmpty() ? nullptr : buf.data(), MAT_F_DONT_COPY_DATA),
                       QStringLiteral("a text"));
    }

    matvar_t* list(const char* name, const QString& where, const ValueList& items, int depth) {
        // A list of plain numbers is a row vector; anything else a cell array.
        const bool numbers = !items.empty() && std::all_of(items.begin(), items.end(), [](const Value& x) { return x.isInt() || x.isDouble(); });
        if (numbers) {
            // [1, 2, 3] stays int64, while [1, 2.5] becomes the doubles 1.0 and 2.5: one
            // fractional item converts the whole row.
            const bool ints = std::all_of(items.begin(), items.end(), [](const Value& x) { return x.isInt(); });
            if (ints) {
                std::vector<std::int64_t> xs;
                for (const auto& x : items) xs.push_back(x.asInt());
                return numeric(name, NdArray::fromVector<std::int64_t>({1, static_cast<std::int64_t>(xs.size())}, xs));
            }
            std::vector<double> xs;
            for (const auto& x : items) xs.push_back(x.toDouble());
            return numeric(name, NdArray::fromVector<double>({1, static_cast<std::int64_t>(xs.size())}, xs));
        }
        std::size_t dims[2] = {items.empty() ? 0u : 1u, items.size()};
        matvar_t* cell = checked(Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0), QStringLiteral("a list"));
        // build can throw for a later item; the guard then frees the cell array with the items
        // already set in it.
        MatVarPtr guard(cell);
        // Mat_VarSetCell stores into an array of pointers, so one is attached if the new variable
        // has none. It comes from calloc because the cell takes it over and frees it, and because
        // slots not yet filled must read as null.
        if (!items.empty() && !cell->data) {
            cell->data = std::calloc(items.size(), sizeof(matvar_t*));
            cell->nbytes = items.size() * sizeof(matvar_t*);
            cell->data_size = sizeof(matvar_t*);
        }
        // The path counts from 1 as MATLAB does, so an error in the second item of "a" names
        // "a{2}".
        for (std::size_t i = 0; i < items.size(); ++i)
            Mat_VarSetCell(cell, static_cast<int>(i), build(QStringLiteral("%1{%2}").arg(where).arg(i + 1), items[i], depth + 1));
        return guard.release();
    }

    matvar_t* structure(const char* name, const QString& where, const ValueDict& d, int depth) {
        // Owns the UTF-8 bytes that `fields` points into, and is used again when the fields are
        // set, so it must last until the struct is filled. Its order is that of the dictionary.
        std::vector<QByteArray> keys;
        for (const auto& k : d.keys()) {
            if (!validFieldName(k)) throw ValueError(QStringLiteral("'%1' cannot be a MATLAB field name (in '%2')").arg(k, where));
            keys.push_back(k.toUtf8());
        }
        std::vector<const char*> fields;
        for (const auto& k : keys) fields.push_back(k.constData());
        // No count is passed to the call below, so the null pointer marks the end of the names.
        // For an empty dictionary it is the sole entry.
        fields.push_back(nullptr);
        std::size_t dims[2] = {1, 1};
        MatVarPtr s(checked(Mat_VarCreateStruct2(name, 2, dims, fields.data()), QStringLiteral("a dictionary")));
        for (int i = 0; i < d.size(); ++i) {
            matvar_t* field = build(where + QLatin1Char('.') + d.keyAt(i), d.valueAt(i), depth + 1);
            // Setting a field hands back the value it held before, which then belongs to this code
            // and is freed here.
            if (matvar_t* old = Mat_VarSetStructFieldByName(s.get(), keys[static_cast<std::size_t>(i)].constData(), 0, field)) Mat_VarFree(old);
        }
        return s.release();
    }

    // Grows by one buffer for each array or text. A deque leaves existing elements in place when
    // it grows, so references and the pointers given to matio stay valid.
    std::deque<std::vector<std::byte>> m_buffers;
};

QString orUnknown(const QString& why) { return why.isEmpty() ? QStringLiteral("the file could not be completed") : why; }

const QString kIncomplete = QStringLiteral("the written file is incomplete (the disk may be full)");

// The variables of the v5 MAT file at `path`; none when it cannot be read
// whole.
std::vector<Mat5Variable> variablesOf(const QString& path) {
    try {
        return Mat5File(path).variables();
    } catch (const std::exception&) {
        // Both callers compare the result with a list of names that is not empty, so an unreadable
        // file counts as incomplete.
        return {};
    }
}

QStringList namesOf(const std::vector<Mat5Variable>& variables) {
    QStringList names;
    for (const auto& v : variables) names << v.name;
    return names;
}

// matio does not see the stream errors of its v5 files (a full disk, the
// file-size limit): the written file is read back whole before it replaces
// anything.
void checkWritten(const QString& temp, const QString& target, const QStringList& names) {
    // Compares names and their order, not the values. Since Mat5File reads the file, this serves
    // the v5 branch alone.
    if (namesOf(variablesOf(temp)) != names) throw HostError(cannotWrite(target, kIncomplete));
}

// The error of a write that found no room: the disk or the quota is full, or
// the file-size limit is reached.
bool noRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO; }

// Declared ahead because the two overloads call each other for nested dictionaries.
std::int64_t largestArrayBytes(const ValueDict& d);

// The bytes of the largest array in `v`.
std::int64_t largestArrayBytes(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Array: return v.asArray() ? v.asArray()->size() * static_cast<std::int64_t>(v.asArray()->itemSize()) : 0;
    case Value::Kind::List: {
        std::int64_t largest = 0;
        for (const auto& item : v.asList()) largest = std::max(largest, largestArrayBytes(item));
        return largest;
    }
    case Value::Kind::Dict: return largestArrayBytes(v.asDict());
    default: return 0;
    }
}

// Takes the maximum, not the sum: two arrays of 1.5 GiB each give 1.5 GiB, and the file stays v5.
std::int64_t largestArrayBytes(const ValueDict& d) {
    std::int64_t largest = 0;
    for (int i = 0; i < d.size(); ++i) largest = std::max(largest, largestArrayBytes(d.valueAt(i)));
    return largest;
}

// The variables, in order, as a new MAT file of `version` at `file` by matio.
void writeWithMatio(const QByteArray& file, const ValueDict& variables, const QString& target, mat_ft version) {
    // Declared before `vars` so that it is destroyed after them: the variables point into its
    // buffers. All are built before the file is created, so a value that cannot be stored fails
    // first.
    Builder builder;
    std::vector<MatVarPtr> vars;
    for (int i = 0; i < variables.size(); ++i) vars.emplace_back(builder.build(variables.keyAt(i), variables.valueAt(i)));
    installMatLogger();
    // The result is dropped on purpose: a message left by earlier work must not be reported as the
    // reason for a failure here.
    takeMatError();
    MatPtr mat(Mat_CreateVer(file.constData(), kHeaderText, version));
    if (!mat) throw HostError(cannotWrite(target, orUnknown(takeMatError())));
    for (auto& v : vars)
        if (Mat_VarWrite(mat.get(), v.get(), MAT_COMPRESSION_ZLIB) != 0)
            throw HostError(cannotWrite(target, QStringLiteral("variable '%1' could not be written %2")
                                                    .arg(QString::fromUtf8(v->name), takeMatError())));
    // Released first so that the result of closing can be checked; closing may still write. If an
    // exception is thrown earlier, MatPtr closes the file.
    if (Mat_Close(mat.release()) != 0) throw HostError(cannotWrite(target, orUnknown(takeMatError())));
}

// Numeric arrays are written here, compressed in pieces that a reader can
// inflate on several threads; matio writes every other variable.
bool inPieces(const Value& v) {
    // writeVersion5 asks this once to sort the variables and again to write them. Both answers
    // must agree, or its index into the side file's elements falls out of step.
    return v.isArray() && v.asArray() && v.asArray()->dtype() != DType::Bool && v.asArray()->size() > 0;
}

// The variables matio writes, as a v5 MAT file at `side`. matio does not
// report its failed writes; the system's error of the last one tells why its
// file came out incomplete. Returns the elements of the file.
std::vector<Mat5Variable> writeSideFile(const QString& side, const ValueDict& variables, const QString& target) {
    // Cleared so that a value from earlier work is not taken for the cause of a failure here.
    errno = 0;
    try {
        writeWithMatio(QFile::encodeName(side), variables, target, MAT_FT_MAT5);
    } catch (const HostError&) {
        // errno is read before anything else can overwrite it. If it does not point to a lack of
        // room, matio's own error goes on unchanged.
        if (const int error = errno; noRoom(error)) throw HostError(cannotWrite(target, qt_error_string(error)));
        throw;
    }
    // Saved before the file is read back, as that makes system calls of its own. It is consulted
    // only if the names do not match, since errno may be set even when all went well.
    const int error = errno;
    std::vector<Mat5Variable> elements = variablesOf(side);
    if (namesOf(elements) != variables.keys())
        throw HostError(cannotWrite(target, noRoom(error) ? qt_error_string(error) : kIncomplete));
    return elements;
}

// A v5 MAT file of the variables, in order, at the temporary file of
// `target`. The elements of the variables matio writes are copied from a
// file of their own beside it.
void writeVersion5(AtomicTarget& target, const ValueDict& variables, const QString& path) {
    // Keeps the order of `variables`, which the copying loop below relies on.
    ValueDict others;
    for (int i = 0; i < variables.size(); ++i)
        if (!inPieces(variables.valueAt(i))) others.insert(variables.keyAt(i), variables.valueAt(i));
    QFile sideBytes;
    std::vector<Mat5Variable> sideElements;
    if (!others.isEmpty()) {
        const QString side = target.scratchPath();
        sideElements = writeSideFile(side, others, path);
        sideBytes.setFileName(side);
        if (!sideBytes.open(QIODevice::ReadOnly)) throw HostError(cannotWrite(path, sideBytes.errorString()));
    }

    // Without O_CREAT the temporary file must already exist; O_TRUNC empties it.
    const int fd = ::open(target.tempPathBytes().constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw HostError(cannotWrite(path, qt_error_string(errno)));
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    // write may take fewer bytes than asked, so this goes on from where it stopped, and an
    // interrupted call is repeated.
    auto put = [&](const QByteArray& bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw HostError(cannotWrite(path, qt_error_string(errno)));
            done += n;
        }
    };
    // The v5 header is 128 bytes: 116 of text padded with spaces, 8 zero bytes, the version and
    // the byte order mark, here little-endian. The length 4 is given because the last part starts
    // with a zero byte, which would end a C string.
    put(QByteArray(kHeaderText).leftJustified(116, ' ') + QByteArray(8, '\0') + QByteArray("\x00\x01IM", 4));
    // Index of the next side element. It advances only for variables matio wrote, and
    // writeSideFile has checked that their names and order match.
    std::size_t copied = 0;
    for (int i = 0; i < variables.size(); ++i) {
        if (inPieces(variables.valueAt(i))) {
            writeArrayInPieces(fd, variables.keyAt(i).toUtf8(), *variables.valueAt(i).asArray(), path);
            continue;
        }
        // Elements follow each other; the last one ends the file.
        const auto at = static_cast<qint64>(sideElements[copied].offset);
        ++copied;
        // With elements at 128 and 400 in a side file of 1000 bytes, the first is 272 bytes long
        // and the last 600.
        const qint64 end = copied < sideElements.size() ? static_cast<qint64>(sideElements[copied].offset) : sideBytes.size();
        const QByteArray element = sideBytes.seek(at) ? sideBytes.read(end - at) : QByteArray();
        // A failed seek gives an empty element and a cut read a short one; this one test catches
        // both.
        if (element.size() != end - at) throw HostError(cannotWrite(path, sideBytes.errorString()));
        put(element);
    }
}

}  // namespace

// Checks the names, writes to a temporary file and commits it last, so an exception on the way
// leaves the commit undone. Names inside nested dictionaries are checked later, by structure.
void FileIO::write_mat_file(const QString& path, const ValueDict& variables) {
    if (variables.isEmpty()) throw ValueError(QStringLiteral("no variables to save"));
    // A null "curve" is refused, although build would store a null as an empty array.
    if (const Value* c = variables.find(QStringLiteral("curve")); c && c->isNull())
        throw ValueError(QStringLiteral("no curve set to save"));
    for (const auto& name : variables.keys())
        if (!validFieldName(name)) throw ValueError(QStringLiteral("'%1' cannot be a MATLAB variable name").arg(name));

    AtomicTarget target(path);
    {
        // v7.3 files are HDF5 files, so writing them takes the lock that the other HDF5 work here
        // takes. It is held for both formats and released before the commit.
        std::lock_guard lock(hdf5Mutex());
        // One array past the limit moves the whole file to v7.3, its small variables included.
        if (largestArrayBytes(variables) > kV5Limit) {
            writeWithMatio(target.tempPathBytes(), variables, path, MAT_FT_MAT73);
        } else {
            writeVersion5(target, variables, path);
            checkWritten(target.tempPath(), path, variables.keys());
        }
    }
    target.commit();
}

}  // namespace qorvex
