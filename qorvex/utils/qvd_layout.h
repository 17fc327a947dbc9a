#pragma once
// The qvd layout: a Value tree on HDF5. Used by qvd files and by the payloads
// of image bundles (qorvex/qvdimage/ext_results.h).
//
// A dictionary is an HDF5 group with two attributes:
//   "qorvex_keys"   fixed-length UTF-8 strings: the keys, in order;
//   "qorvex_kinds"  fixed-length UTF-8 strings, one per key: "null",
//                   "bool", "int", "float", "text", "array", "list", "dict".
// The entry of key k is stored under the HDF5 name escape(k), where escape
// writes '%' as "%25", '/' as "%2F", a leading '.' as "%2E" and the leading
// 'q' of a key starting with "qorvex_" as "%71":
//   bool, int, float, text  an attribute of the group (int8 0/1, int64,
//                           float64, fixed-length UTF-8 string);
//   array                   a dataset of the array's element type (bool as
//                           uint8 with the attribute "qorvex_bool" = 1),
//                           when compression is asked: chunks of about
//                           1 MiB that are contiguous runs of the array
//                           (whole frames where one fits), byte shuffle
//                           and gzip (deflate) level 4;
//   dict                    a subgroup, by the same rules;
//   list                    a subgroup whose keys are "0", "1", ...;
//   null                    nothing but its kind.
// A qvd file's root group carries "qorvex_format" = "qvd" and
// "qorvex_version" = 1; its content is the root dictionary, or, when the
// content is not a dictionary, the single entry "value" of a root marked
// "qorvex_root" = "value".
//
// Files without these attributes (plain HDF5 files) are read generically:
// groups become dictionaries (members by name, then the group's attributes),
// datasets arrays (0-d datasets scalars, string datasets texts).
//
// Files are written in HDF5's newest format, whose metadata carries checksums.
// Texts are fixed-length (null-padded) strings: they never go through HDF5's
// global heap. Variable-length strings of other writers are read as well.
// Reading checks every dataset's rank, element type and extents against the
// read size cap before anything is allocated, limits the nesting depth and
// the number of entries, and refuses compound, complex, reference and other
// element types.

#include "qorvex/core/value.h"
#include "qorvex/utils/hdf5_memory_file.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace qorvex::qvd {

using Hid = std::int64_t;  // an HDF5 identifier

enum class Compression { None, Gzip };
Compression compressionFromText(const QString& text);  // "gzip" or "none"; ValueError otherwise

// Writes `dict` into the open group `group`. Caller holds fileio::hdf5Mutex().
void writeDict(Hid group, const ValueDict& dict, Compression compression);
// Reads the dictionary stored in the open group `group`; `path` names the
// file in messages. Caller holds fileio::hdf5Mutex().
ValueDict readDict(Hid group, const QString& path);
// Reads one entry of the group (as readDict would give it) without reading
// the others; throws HostError when absent.
Value readEntry(Hid group, const QString& key, const QString& path);

// Text attributes of an object (groups, the file root); empty when absent.
QString readTextAttribute(Hid object, const char* name);
void writeTextAttribute(Hid object, const char* name, const QString& value);
void writeStringListAttribute(Hid object, const char* name, const QStringList& values);
QStringList readStringListAttribute(Hid object, const char* name);

// RAII file handles (caller holds fileio::hdf5Mutex()). Opening checks that
// the path is an HDF5 file and names it in errors; it is for the file reader
// process (hdf5_reader.h) and for writers only.
class H5File {
public:
    static H5File create(const QString& tempPath, const QString& target);
    static H5File open(const QString& path);
    ~H5File();
    H5File(H5File&& other) noexcept;
    H5File(const H5File&) = delete;
    H5File& operator=(const H5File&) = delete;
    H5File& operator=(H5File&&) = delete;
    Hid id() const { return m_id; }
    Hid root() const { return m_root; }
    // A created file: writes it out whole; throws HostError on failure.
    void close();

private:
    H5File(Hid id, Hid root, QString path) : m_id(id), m_root(root), m_path(std::move(path)) {}
    Hid m_id = -1;
    Hid m_root = -1;
    QString m_path;
    QString m_writeTo;  // a created file's destination on disk
    std::unique_ptr<fileio::Hdf5MemoryFile> m_memory;  // a created file, until it is written
};

// Opens / creates a subgroup (RAII).
class H5Group {
public:
    H5Group(Hid parent, const QString& name, bool create);
    ~H5Group();
    H5Group(const H5Group&) = delete;
    H5Group& operator=(const H5Group&) = delete;
    Hid id() const { return m_id; }
    static bool exists(Hid parent, const QString& name);

private:
    Hid m_id = -1;
};

QString escapeKey(const QString& key);

}  // namespace qorvex::qvd
