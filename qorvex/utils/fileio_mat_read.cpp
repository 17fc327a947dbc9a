// MAT files: reading (matio, v5 and v7.3).

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/fileio_mat5.h"
#include "qorvex/utils/fileio_mat73.h"
#include "qorvex/utils/hdf5_in_process.h"
#include "qorvex/utils/hdf5_reader.h"
#include "qorvex/utils/mat_support.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace qorvex {

using namespace fileio;

namespace fileio {

namespace {
// Kept per thread because matLog runs on the thread that called matio, so concurrent reads never
// see each other's messages. It keeps the last error until takeMatError empties it.
thread_local QString t_matError;

// Called back by matio for each log line. Less severe messages reach the debug log but leave the
// stored error alone, so a later warning cannot hide the cause of a failure.
void matLog(int level, char* message) {
    const QString text = QString::fromUtf8(message ? message : "");
    if (level <= 2) t_matError = text;  // error or critical
    qCDebug(lcFileIO, "matio: %s", qUtf8Printable(text));
}
}  // namespace

// matio has one log function for the whole process, so it is set a single time however many
// threads open files.
void installMatLogger() {
    static std::once_flag once;
    std::call_once(once, [] { Mat_LogInitFunc("qorvex", &matLog); });
}

// Returns the stored message and clears it, so that one failure's text is not reported again for
// the next.
QString takeMatError() {
    QString e = t_matError;
    t_matError.clear();
    return e;
}

}  // namespace fileio

namespace {

// Bounds the recursion of checkInfo and convert, so a file with endless nesting ends in an error
// and not in stack exhaustion. Depth 64 is still accepted, 65 is not.
constexpr int kMaxDepth = 64;
constexpr std::int64_t kMaxItems = std::int64_t{1} << 22;  // cells and struct elements per file

// The logical flag is tested before the class, because matio gives logical arrays an integer class
// and they would otherwise come out as UInt8. Text, structures and cells give none and are handled
// by the callers.
std::optional<DType> numericType(const matvar_t* v) {
    if (v->isLogical) return DType::Bool;
    switch (v->class_type) {
    case MAT_C_DOUBLE: return DType::Float64;
    case MAT_C_SINGLE: return DType::Float32;
    case MAT_C_INT8: return DType::Int8;
    case MAT_C_UINT8: return DType::UInt8;
    case MAT_C_INT16: return DType::Int16;
    case MAT_C_UINT16: return DType::UInt16;
    case MAT_C_INT32: return DType::Int32;
    case MAT_C_UINT32: return DType::UInt32;
    case MAT_C_INT64: return DType::Int64;
    case MAT_C_UINT64: return DType::UInt64;
    default: return std::nullopt;
    }
}

// The variable's extents as a Shape. A rank outside 0 to 32, missing extents or an extent past
// int64 gives {-1}, which callers recognise by a negative first extent and must test before using
// the shape.
Shape dimsOf(const matvar_t* v) {
    Shape s;
    if (v->rank < 0 || v->rank > 32 || (v->rank > 0 && !v->dims)) return {-1};
    for (int k = 0; k < v->rank; ++k) {
        if (v->dims[k] > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) return {-1};
        s.push_back(static_cast<std::int64_t>(v->dims[k]));
    }
    return s;
}

// One element as a Value: bool, integer (uint64 past int64 as double) or double.
Value scalarValue(const void* p, DType dtype) {
    // The element is copied out by memcpy, since `p` is a raw pointer into a buffer with no
    // promise of alignment for T. Float32 widens to double without loss; a uint64 of 2^63 does not
    // fit int64 and becomes the double 9223372036854775808.0.
    Value out;
    visitDType(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T x;
        std::memcpy(&x, p, sizeof x);
        if constexpr (std::is_same_v<T, bool>) out = Value(x);
        else if constexpr (std::is_floating_point_v<T>) out = Value(static_cast<double>(x));
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            out = x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? Value(static_cast<std::int64_t>(x))
                                                                                             : Value(static_cast<double>(x));
        else out = Value(static_cast<std::int64_t>(x));
    });
    return out;
}

// An array read from a file as a Value: 1x1 arrays become scalars.
Value arrayValue(const ArrayPtr& a) {
    if (!a) return Value();  // read by the placement's owner
    // Goes by element count, not rank, so a 1x1x1 array turns into a scalar too, just as in
    // Converter::convert.
    if (a->size() == 1) return scalarValue(a->origin<std::byte>(), a->dtype());
    return a;
}

// Turns matio variables into Values and keeps the running totals that limit a file. One instance
// serves all variables of a read, so its limits apply to their sum. Each variable passes through
// checkInfo or account before its data is loaded, and convert comes last. Failures come in two
// kinds: fail() ends the whole read, while unsupported() lets a whole-file read carry on without
// that variable.
class Converter {
public:
    explicit Converter(const QString& path) : m_path(path) {}

    // Checks a variable's header tree (ranks, extents, sizes) before its data is read.
    void checkInfo(matvar_t* v, const QString& where, int depth = 0) {
        if (depth > kMaxDepth) fail(where, QStringLiteral("is nested too deeply"));
        const Shape shape = dimsOf(v);
        // An empty shape has no first element, so it is excluded before front() is called.
        if (!shape.empty() && shape.front() < 0) fail(where, QStringLiteral("has invalid dimensions"));
        std::int64_t n = 0;
        try {
            // The element count can overflow for hostile or broken extents; the ValueError is
            // caught to raise one that names the variable.
            n = shapeSize(shape);
        } catch (const ValueError&) {
            fail(where, QStringLiteral("is too big"));
        }
        // Adds the variable's size to the file total. A class that matches no branch here passes
        // uncounted and is turned down later by convert.
        if (auto d = numericType(v)) {
            m_bytes += checkArrayBytes(shape, dtypeSize(*d), m_path);
        } else if (v->class_type == MAT_C_CHAR) {
            // Text is counted at 4 bytes per character, the widest unit text() accepts, so the
            // estimate holds for narrower encodings as well.
            m_bytes += checkArrayBytes(shape, 4, m_path);
        } else if (v->class_type == MAT_C_STRUCT || v->class_type == MAT_C_CELL) {
            // Counts elements over the whole file, not per array: a cell array of 4,000,000
            // followed by one of 300,000 passes the limit of 4,194,304. The limit also keeps the
            // loops below short and makes the cast of a cell index to int lossless.
            if ((m_items += n) > kMaxItems) fail(where, QStringLiteral("holds too many elements"));
            if (v->class_type == MAT_C_STRUCT) {
                const unsigned nf = Mat_VarGetNumberOfFields(v);
                if (nf > 0 && n > 0 && v->data) {
                    const auto* names = Mat_VarGetStructFieldnames(v);
                    // Visits each field of each struct element. The path grows on the way down, so
                    // an error deep inside names the spot, such as s.x{3}.
                    for (std::int64_t i = 0; i < n; ++i)
                        for (unsigned f = 0; f < nf; ++f)
                            if (matvar_t* fv = Mat_VarGetStructFieldByIndex(v, f, static_cast<std::size_t>(i)))
                                checkInfo(fv, where + QLatin1Char('.') + QString::fromUtf8(names && names[f] ? names[f] : "?"), depth + 1);
                }
            } else if (v->data) {
                // Indexes are zero-based for matio but shown from 1, as MATLAB counts cells.
                for (std::int64_t i = 0; i < n; ++i)
                    if (matvar_t* c = Mat_VarGetCell(v, static_cast<int>(i))) checkInfo(c, where + QStringLiteral("{%1}").arg(i + 1), depth + 1);
            }
        }
        // Tested after the children were added, so a structure made of many modest arrays is
        // stopped as surely as one large array.
        if (m_bytes > FileIO::readSizeCap()) fail(where, QStringLiteral("makes the file's content past the size limit"));
    }

    // Counts an array read without matio towards the file's total.
    void account(const Shape& shape, std::size_t itemSize, const QString& where) {
        // The direct readers bypass checkInfo, so this is the one place where their arrays enter
        // the total. Call it before reading the data, or the limit comes too late to prevent the
        // allocation.
        m_bytes += checkArrayBytes(shape, itemSize, m_path);
        if (m_bytes > FileIO::readSizeCap()) fail(where, QStringLiteral("makes the file's content past the size limit"));
    }

    // Builds the Value for a variable read with its data: text becomes a string, a structure a
    // dict or a list of dicts, a cell array a flat list, and numbers a scalar or a C-order array.
    // It recurses through structure() for fields and directly for cells. Since unsupported content
    // raises from any depth, one complex field makes the whole enclosing variable unsupported.
    Value convert(matvar_t* v, const QString& where, int depth = 0) {
        if (depth > kMaxDepth) fail(where, QStringLiteral("is nested too deeply"));
        const Shape shape = dimsOf(v);
        if (!shape.empty() && shape.front() < 0) fail(where, QStringLiteral("has invalid dimensions"));
        const std::int64_t n = shapeSize(shape);
        // Comes before the class tests, because a complex array has an ordinary numeric class and
        // its data is not one plain block of elements.
        if (v->isComplex) unsupported(where, QStringLiteral("holds complex numbers"));
        if (v->class_type == MAT_C_CHAR) return text(v, shape, n, where);
        if (v->class_type == MAT_C_STRUCT) return structure(v, n, where, depth);
        if (v->class_type == MAT_C_CELL) {
            ValueList items;
            // Cells are listed in matio's linear, column-major order and the array's shape is not
            // kept: a 2x2 cell array gives {1,1}, {2,1}, {1,2}, {2,2}. A missing cell becomes a
            // null Value so that the later ones keep their positions.
            for (std::int64_t i = 0; i < n; ++i) {
                matvar_t* c = v->data ? Mat_VarGetCell(v, static_cast<int>(i)) : nullptr;
                items.push_back(c ? convert(c, where + QStringLiteral("{%1}").arg(i + 1), depth + 1) : Value());
            }
            return items;
        }
        if (v->class_type == MAT_C_EMPTY) return NdArray::zeros(DType::Float64, {0, 0});
        const auto dtype = numericType(v);
        if (!dtype) unsupported(where, QStringLiteral("is of an unsupported MATLAB class (%1)").arg(int(v->class_type)));
        // Checks this array's size alone; the result is not added to m_bytes, since checkInfo has
        // already counted the variable.
        checkArrayBytes(shape, dtypeSize(*dtype), m_path);
        if (n > 0) {
            // The copies below trust the buffer to hold n elements of this type, so both the
            // element size and the total must agree with the header. A 2x3 double array needs
            // data_size 8 and at least 48 bytes.
            if (!v->data || static_cast<std::size_t>(v->data_size) != dtypeSize(*dtype) ||
                v->nbytes < static_cast<std::size_t>(n) * dtypeSize(*dtype))
                fail(where, QStringLiteral("has damaged data"));
        }
        if (n == 1) return scalarValue(v->data, *dtype);
        // Handled as UInt8 until the values are normalised, as a stored byte such as 2 is not a
        // valid bool. An empty logical array has nothing to normalise and takes the general path
        // below.
        if (*dtype == DType::Bool && n > 0) {
            // Logical data is one byte per element; normalise to 0/1.
            ArrayBuilder b(DType::UInt8, shape);
            const auto a = fromColumnMajor(v->data, DType::UInt8, shape);
            const auto* src = a->origin<std::uint8_t>();
            auto* dst = b.data<std::uint8_t>();
            for (std::int64_t i = 0; i < n; ++i) dst[i] = src[i] != 0;
            return std::move(b).finish()->astype(DType::Bool);
        }
        return fromColumnMajor(v->data, *dtype, shape);
    }

    // Raises a plain ValueError, which readVariables does not catch: a damaged or oversized
    // variable ends the read instead of being skipped.
    [[noreturn]] void fail(const QString& where, const QString& what) const {
        throw ValueError(QStringLiteral("MAT file %1: variable '%2' %3").arg(quoted(m_path), where, what));
    }

    // Content we cannot represent: the variable is skipped by whole-file reads.
    struct Unsupported : ValueError {
        using ValueError::ValueError;
    };
    [[noreturn]] void unsupported(const QString& where, const QString& what) const {
        throw Unsupported(QStringLiteral("MAT file %1: variable '%2' %3").arg(quoted(m_path), where, what));
    }

private:
    // Converts a char array to a string with one line per row, joined by newlines; an empty array
    // gives an empty string. Trailing blanks that pad the rows are kept.
    Value text(matvar_t* v, const Shape& shape, std::int64_t n, const QString& where) {
        if (n == 0) return QString();
        if (!v->data || v->data_size <= 0 || v->nbytes < static_cast<std::size_t>(n) * static_cast<std::size_t>(v->data_size))
            fail(where, QStringLiteral("has damaged text"));
        const std::int64_t rows = shape.empty() ? 1 : shape[0];
        // Dimensions after the first are run together as columns, so a 2x3x2 array gives two lines
        // of 6 characters.
        const std::int64_t cols = rows > 0 ? n / rows : 0;
        // UTF-8 text holds its characters in more bytes than there are.
        QList<uint> utf8;
        if (v->data_type == MAT_T_UTF8) {
            utf8 = QString::fromUtf8(static_cast<const char*>(v->data), static_cast<qsizetype>(v->nbytes)).toUcs4();
            // The loop below indexes characters, not bytes, so the decoded count must equal n. One
            // accented letter, for example, has n = 1 but takes two bytes.
            if (utf8.size() != n) fail(where, QStringLiteral("has damaged text"));
        }
        QStringList lines;
        for (std::int64_t r = 0; r < rows; ++r) {
            QString line;
            for (std::int64_t c = 0; c < cols; ++c) {
                // For the rows "abc" and "def" the data is stored as a d b e c f; row 1, column 2
                // gives i = 1 + 2 * 2 = 5, the "f".
                const std::int64_t i = r + c * rows;  // column-major
                std::uint32_t code = 0;
                if (!utf8.isEmpty()) code = utf8[i];
                else switch (v->data_size) {
                case 1: code = static_cast<const std::uint8_t*>(v->data)[i]; break;
                case 2: code = static_cast<const std::uint16_t*>(v->data)[i]; break;
                case 4: code = static_cast<const std::uint32_t*>(v->data)[i]; break;
                default: fail(where, QStringLiteral("has text of an unsupported encoding"));
                }
                // One QChar holds a single UTF-16 unit, so a code above 0xFFFF is replaced by
                // U+FFFD. This keeps each line exactly `cols` units long.
                line.append(QChar(static_cast<char16_t>(code <= 0xFFFF ? code : 0xFFFD)));
            }
            lines << line;
        }
        return lines.join(QLatin1Char('\n'));
    }

    // A single struct gives a dict, any other count a list of dicts in column-major order, so an
    // empty struct array gives an empty list. Callers that expect a dict must therefore test for
    // one.
    Value structure(matvar_t* v, std::int64_t n, const QString& where, int depth) {
        const unsigned nf = Mat_VarGetNumberOfFields(v);
        const auto* names = Mat_VarGetStructFieldnames(v);
        auto element = [&](std::int64_t i) {
            ValueDict d;
            for (unsigned f = 0; f < nf; ++f) {
                const QString name = QString::fromUtf8(names && names[f] ? names[f] : "");
                matvar_t* fv = v->data ? Mat_VarGetStructFieldByIndex(v, f, static_cast<std::size_t>(i)) : nullptr;
                // A field without a value is kept as null, so each element has the same keys.
                d.insert(name, fv ? convert(fv, where + QLatin1Char('.') + name, depth + 1) : Value());
            }
            return d;
        };
        if (n == 1) return element(0);
        ValueList items;
        for (std::int64_t i = 0; i < n; ++i) items.push_back(element(i));
        return items;
    }

    QString m_path;
    // Running totals for the file, raised by checkInfo and account and never reset.
    std::int64_t m_bytes = 0;
    std::int64_t m_items = 0;
};

MatPtr openMat(const QString& path) {
    installMatLogger();
    // Drops any message left by earlier matio calls on this thread, so that the error below gives
    // the reason for this open and no other.
    takeMatError();
    MatPtr mat(Mat_Open(QFile::encodeName(path).constData(), MAT_ACC_RDONLY));
    if (!mat) {
        const QString why = takeMatError();
        throw HostError(QStringLiteral("Cannot read MAT file %1: %2").arg(quoted(path), why.isEmpty() ? QStringLiteral("not a MAT file") : why));
    }
    return mat;
}

// A MAT file open for reading: v5 files are checked whole (Mat5File) before
// matio opens them.
struct OpenMat {
    explicit OpenMat(const QString& path) {
        requireFile(path);
        // Both versions begin with a 128-byte header.
        if (const auto size = QFileInfo(path).size(); size < 128)
            throw HostError(QStringLiteral("Cannot read MAT file %1: %2 bytes are too few for a MAT file").arg(quoted(path)).arg(size));
        // The order matters: Mat5File has to accept a v5 file before matio parses it. `v5` stays
        // empty for other versions, and the functions below choose their path by it.
        if (Mat5File::isVersion5(path)) v5.emplace(path);
        mat = openMat(path);
    }
    std::optional<Mat5File> v5;
    MatPtr mat;
};

// Lists the file's variables by the route that suits its version: the checked v5 table, HDF5 for
// v7.3, and matio's directory for the rest.
QStringList variableNames(const OpenMat& file, const QString& path) {
    if (file.v5) {
        QStringList names;
        // A v5 file may hold the same name more than once; it is listed once, at its first
        // position.
        for (const auto& v : file.v5->variables())
            if (!names.contains(v.name)) names << v.name;
        return names;
    }
    mat_t* mat = file.mat.get();
    // matio's list of a v7.3 file stops at the first variable whose class
    // attribute it cannot read; HDF5 lists them all.
    if (Mat_GetVersion(mat) == MAT_FT_MAT73) {
        if (auto names = mat73Names(path)) return *names;
        throw HostError(QStringLiteral("Cannot read MAT file %1: the variable list is damaged").arg(quoted(path)));
    }
    std::size_t n = 0;
    char** dir = Mat_GetDir(mat, &n);
    // A null list is an error only when matio does not also report zero variables; with n = 0 the
    // loop is skipped and the result is empty. The list belongs to the matio handle and is not
    // freed here.
    if (!dir && n != 0) throw HostError(QStringLiteral("Cannot read MAT file %1: the variable list is damaged").arg(quoted(path)));
    QStringList names;
    for (std::size_t i = 0; i < n; ++i)
        if (dir[i]) names << QString::fromUtf8(dir[i]);
    return names;
}

// The file lists the v7.3 variable `name`: one it cannot give whole is
// damage, never a variable left out.
void requireSoundMat73(const QString& path, const QString& name) {
    if (const auto why = mat73VariableProblem(path, name))
        throw HostError(QStringLiteral("Cannot read MAT file %1: variable '%2' is damaged: %3").arg(quoted(path), name, *why));
}

// Reads one variable after checking its header; none when the file lacks it.
// Unsupported content raises Converter::Unsupported.
// `placement` as readMat73Array's.
std::optional<Value> readVariable(const OpenMat& file, Converter& conv, const QString& name, const QString& path,
                                  BlockPlacement* placement = nullptr) {
    if (file.v5) {
        const Mat5Variable* v = file.v5->find(name);
        if (!v) return std::nullopt;
        // Plain arrays are read without matio and so must be counted here, checkInfo never seeing
        // them.
        if (v->isPlainArray()) {
            conv.account(v->shape, dtypeSize(*v->classType()), name);
            return arrayValue(file.v5->readArray(*v));
        }
        // Turned down from the header alone, before matio loads any data.
        if (v->complex) conv.unsupported(name, QStringLiteral("holds complex numbers"));
        if (v->cls != Mat5Class::Char && v->cls != Mat5Class::Struct && v->cls != Mat5Class::Cell)
            conv.unsupported(name, QStringLiteral("is of an unsupported MATLAB class (%1)").arg(int(v->cls)));
        // Text, structures and cells: checked whole when the file was opened; matio converts them.
    }
    mat_t* mat = file.mat.get();
    if (Mat_GetVersion(mat) == MAT_FT_MAT73) {
        // Runs before the array test, because mat73ArrayInfo gives none for what it does not
        // handle, and damage could then pass for an ordinary fall-through to matio.
        requireSoundMat73(path, name);
        if (const auto array = mat73ArrayInfo(path, name)) {
            conv.account(array->shape, dtypeSize(array->dtype), name);
            // When the placement's owner takes the variable there is no array, and the result is a
            // null Value, which differs from the none of an absent variable.
            return arrayValue(readMat73Array(path, name, *array, placement));
        }
    }
    const QByteArray key = name.toUtf8();
    // Reads the header only, so that sizes and nesting are checked before matio allocates memory
    // for the data.
    MatVarPtr info(Mat_VarReadInfo(mat, key.constData()));
    if (!info) return std::nullopt;
    conv.checkInfo(info.get(), name);
    // The header tree is no longer needed and is freed before the full variable is loaded.
    info.reset();
    MatVarPtr var(Mat_VarRead(mat, key.constData()));
    // The header was readable a moment ago, so a missing result here means damaged data, not an
    // absent variable.
    if (!var) {
        const QString why = takeMatError();
        throw HostError(QStringLiteral("Cannot read MAT file %1: variable '%2' is damaged%3")
                            .arg(quoted(path), name, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
    return conv.convert(var.get(), name);
}

// Reads the wanted variables, or all of them, into a dict. The lock is held for the whole read, as
// the v7.3 helpers require of their caller. Wanted names that the file lacks are left out without
// an error, and a repeated name is read once.
ValueDict readVariables(const QString& path, const std::optional<QStringList>& wanted, const ProgressCallback& progress) {
    std::lock_guard lock(hdf5Mutex());
    const OpenMat file(path);
    const QStringList present = variableNames(file, path);
    QStringList names;
    if (wanted) {
        for (const auto& n : *wanted)
            if (present.contains(n) && !names.contains(n)) names << n;
    } else {
        names = present;
    }
    Converter conv(path);
    ValueDict out;
    for (int i = 0; i < names.size(); ++i) {
        try {
            // The handler covers Unsupported alone; other errors leave the function and discard
            // what was read so far.
            if (auto v = readVariable(file, conv, names[i], path)) out.insert(names[i], std::move(*v));
        } catch (const Converter::Unsupported& e) {
            qCWarning(lcFileIO, "%s; skipped", e.what());
        }
        // Reported for skipped variables too, so the last step reaches 100: three names give 33,
        // 66 and 100.
        report(progress, static_cast<int>((i + 1) * 100 / names.size()), QStringLiteral("Reading %1").arg(names[i]));
    }
    return out;
}

// Bool arrays are masks rather than volumes here, and a 1x1x1 array does not count because it has
// already become a scalar.
bool isVolume(const Value& v) {
    return v.isArray() && v.asArray() && v.asArray()->ndim() == 3 && v.asArray()->dtype() != DType::Bool && v.asArray()->size() > 0;
}

// Finds and reads one volume. Candidates present in the file are tried in the caller's order; if
// there are none, the sole 3-D numeric variable is taken. Null means nothing suitable was found or
// the placement's owner reads the data itself, which a caller tells apart by tookStoredAsIs().
ArrayPtr readMatVolume(const QString& path, const QStringList& candidates, const QString& label, const ProgressCallback& progress,
                       BlockPlacement* placement) {
    std::lock_guard lock(hdf5Mutex());
    const OpenMat file(path);
    const QStringList present = variableNames(file, path);
    Converter conv(path);
    QStringList order;
    for (const auto& c : candidates)
        if (present.contains(c)) order << c;
    if (order.isEmpty()) {
        // The only 3-D numeric variable, judged by its header.
        const bool v73 = Mat_GetVersion(file.mat.get()) == MAT_FT_MAT73;
        for (const auto& name : present) {
            if (file.v5) {
                const Mat5Variable* v = file.v5->find(name);
                if (v->shape.size() == 3 && !v->complex && !v->logical && v->classType()) order << name;
                continue;
            }
            if (v73) {
                // Raises on damage even in a variable that may not be the volume, since skipping
                // it could make another look like the only candidate.
                requireSoundMat73(path, name);
                if (const auto array = mat73ArrayInfo(path, name)) {
                    if (array->shape.size() == 3 && array->dtype != DType::Bool) order << name;
                    continue;
                }
            }
            MatVarPtr info(Mat_VarReadInfo(file.mat.get(), name.toUtf8().constData()));
            if (info && info->rank == 3 && !info->isComplex && !info->isLogical && numericType(info.get())) order << name;
        }
        // With two or more 3-D variables the choice would be a guess, so the result is the same as
        // with none.
        if (order.size() != 1) return nullptr;
    }
    report(progress, 5, QStringLiteral("Reading %1 volume").arg(label));
    for (const auto& name : order) {
        std::optional<Value> v;
        try {
            v = readVariable(file, conv, name, path, placement);
            // Must come before the volume test: the Value is null in this case and would be
            // reported as not being a volume.
            if (placement && placement->tookStoredAsIs()) return nullptr;
        } catch (const Converter::Unsupported& e) {
            // Rethrown as a plain ValueError, because here the variable was chosen as the volume
            // and cannot simply be skipped.
            throw ValueError(QString::fromUtf8(e.what()));
        }
        if (v && isVolume(*v)) {
            report(progress, 100, QStringLiteral("Read %1 volume").arg(label));
            return v->asArray();
        }
        // A candidate that exists but has the wrong form is an error; the next one is tried only
        // if this one could not be found.
        if (v) throw ValueError(QStringLiteral("MAT file %1: variable '%2' is not a 3-D numeric volume").arg(quoted(path), name));
    }
    return nullptr;
}

// The variables of a MAT file, read in the reader process.
ValueDict readMatVariables(const QString& path, const std::optional<QStringList>& wanted, const ProgressCallback& progress) {
    // The leading word keeps an empty selection apart from no selection: "some" without names
    // reads nothing, while "all" reads the whole file.
    QStringList arguments{wanted ? QStringLiteral("some") : QStringLiteral("all")};
    if (wanted) arguments += *wanted;
    const Value v = readInReaderProcess(path, "mat", arguments, progress);
    if (!v.isDict()) throw HostError(QStringLiteral("Cannot read MAT file %1: the reader sent no variables").arg(quoted(path)));
    return v.asDict();
}

ArrayPtr readMatVolumeOf(const QString& path, const QStringList& candidates, const QString& label, const ProgressCallback& progress,
                         const PartCallback& partRead) {
    // The label goes first and the candidates follow in order of preference.
    const Value v = readInReaderProcess(path, "volume", QStringList{label} + candidates, progress, partRead);
    if (v.isNull()) return nullptr;
    // The Value comes from another process, so its form is checked again before it is used as an
    // array.
    if (!isVolume(v)) throw HostError(QStringLiteral("Cannot read MAT file %1: the reader sent no volume").arg(quoted(path)));
    return v.asArray();
}

}  // namespace

// Does the work in the calling process, whereas the FileIO functions below hand it to the reader
// process. It takes hdf5Mutex() itself.
ValueDict fileio::readMatVariablesInProcess(const QString& path, const std::optional<QStringList>& wanted, const ProgressCallback& progress) {
    return readVariables(path, wanted, progress);
}

ArrayPtr fileio::readMatVolumeInProcess(const QString& path, const QStringList& candidates, const QString& label,
                                        const ProgressCallback& progress, BlockPlacement* placement) {
    return readMatVolume(path, candidates, label, progress, placement);
}

ValueDict FileIO::read_mat_file(const QString& path, const std::optional<QStringList>& variable_names,
                                const ProgressCallback& progress_callback) {
    return readMatVariables(path, variable_names, progress_callback);
}

ValueDict FileIO::_mat_load_selected(const QString& path, const QStringList& names, const ProgressCallback& progress) {
    return readMatVariables(path, names, progress);
}

// Returns its argument unchanged: Converter::structure has already made dicts of the structures.
Value FileIO::_convert_matlab_struct_to_dict(const Value& value) { return value; }

// Picks a volume out of variables already read, in the order of `names`. An entry that is no
// volume is passed over, unlike in readMatVolume, where it raises.
ArrayPtr FileIO::mat_volume_from_dict(const ValueDict& data, const QStringList& names, const ProgressCallback& progress,
                                      const QString& label) {
    for (const auto& name : names) {
        const Value* v = data.find(name);
        if (v && isVolume(*v)) {
            report(progress, 50, QStringLiteral("Found %1 volume '%2'").arg(label, name));
            return v->asArray();
        }
    }
    return nullptr;
}

ArrayPtr FileIO::read_mat_oct_file(const QString& path, const ProgressCallback& progress_callback,
                                   const PartCallback& part_read) {
    return readMatVolumeOf(path, {QStringLiteral("oct"), QStringLiteral("imgMat"), QStringLiteral("imageMat")}, QStringLiteral("OCT"),
                           progress_callback, part_read);
}

ArrayPtr FileIO::read_mat_octa_file(const QString& path, const ProgressCallback& progress_callback,
                                    const PartCallback& part_read) {
    return readMatVolumeOf(path, {QStringLiteral("octa"), QStringLiteral("octaMat"), QStringLiteral("imageMatAg")},
                           QStringLiteral("OCTA"), progress_callback, part_read);
}

// Accepts several layouts: a complete set inside a struct "curve" or "seg", a struct "curves" at
// top level, or the boundary variables lying loose in the file. Each is judged by validate_curve,
// and the first valid one is returned.
CurveSetPtr FileIO::read_curve_mat_file(const QString& path, const ProgressCallback& progress_callback) {
    const ValueDict vars = read_mat_file(path, std::nullopt, progress_callback);
    QString why;
    // A wrapper that fails validation is not final; the search goes on to the next layout. Struct
    // arrays were read as lists, so they do not pass isDict().
    for (const char* wrapper : {"curve", "seg"})
        if (const Value* w = vars.find(QString::fromLatin1(wrapper)); w && w->isDict())
            if (auto set = validate_curve(*w, &why)) return set;
    ValueDict set;
    if (const Value* c = vars.find(QStringLiteral("curves")); c && c->isDict()) {
        set.insert(QStringLiteral("curves"), *c);
    } else {
        ValueDict curves;
        // Keeps the names listed by boundaryKeys() and ignores unrelated variables.
        for (int i = 0; i < vars.size(); ++i)
            if (boundaryKeys().contains(vars.keyAt(i))) curves.insert(vars.keyAt(i), vars.valueAt(i));
        set.insert(QStringLiteral("curves"), curves);
    }
    // These settings are copied only when present; whether a set can do without them is left to
    // validate_curve.
    for (const char* key : {"volume_size", "permute", "flip", "flatten_offset", "flatten_baseline"})
        if (const Value* v = vars.find(QString::fromLatin1(key))) set.insert(QString::fromLatin1(key), *v);
    if (auto out = validate_curve(set, &why)) return out;
    throw ValueError(QStringLiteral("MAT file %1 holds no usable curve set: %2").arg(quoted(path), why));
}

}  // namespace qorvex
