#pragma once
// An HDF5 file built in memory and written to disk only once it is closed
// and whole (not part of the API). A file whose disk writes fail cannot be
// closed by this HDF5 without corrupting the library's state, so the file a
// writer creates never touches the disk through HDF5.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace qorvex::fileio {

class Hdf5MemoryFile {
public:
    Hdf5MemoryFile() = default;
    ~Hdf5MemoryFile();
    Hdf5MemoryFile(const Hdf5MemoryFile&) = delete;
    Hdf5MemoryFile& operator=(const Hdf5MemoryFile&) = delete;

    // Sets up the file access list `fapl` for a file held by this object,
    // which must outlive the file.
    void configure(std::int64_t fapl);
    // After the file was closed: writes its bytes to `path` (checking every
    // write and the close); failures name `target`.
    void writeTo(const QString& path, const QString& target) const;

    // HDF5's calls as the image grows and is let go.
    static void* resize(void* mem, std::size_t size, int op, void* self);
    static int release(void* mem, int op, void* self);

private:
    void* m_mem = nullptr;   // the image, ours once the file was closed
    std::size_t m_size = 0;  // bytes allocated
    bool m_closed = false;
};

}  // namespace qorvex::fileio
