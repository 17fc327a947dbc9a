/*
 * Keeps an HDF5 file in memory through the core driver and saves it as plain bytes afterwards.
 * configure installs callbacks that carry this object as their user data, so resize records the
 * allocated size and release takes over the image when HDF5 closes the file. Only then does
 * writeTo accept it, so the order is configure, build, close, writeTo.
 */
#include "qorvex/utils/hdf5_memory_file.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/atomic_target.h"

#include <QtEndian>

#include <hdf5.h>

#include <cstdlib>
#include <cstring>

namespace qorvex::fileio {

namespace {

// The image grows in steps of this many bytes.
constexpr std::size_t kIncrement = std::size_t{4} << 20;
// Where a superblock of version 2 or 3 keeps the end-of-file address (with
// 8-byte offsets, as this library writes).
constexpr std::size_t kEofOffset = 28;

void* allocate(std::size_t size, H5FD_file_image_op_t op, void* self) {
    return Hdf5MemoryFile::resize(nullptr, size, op, self);
}
void* copy(void* dest, const void* src, std::size_t size, H5FD_file_image_op_t, void*) { return std::memcpy(dest, src, size); }
void* reallocate(void* mem, std::size_t size, H5FD_file_image_op_t op, void* self) {
    return Hdf5MemoryFile::resize(mem, size, op, self);
}
herr_t releaseImage(void* mem, H5FD_file_image_op_t op, void* self) { return Hdf5MemoryFile::release(mem, op, self); }
// Copies of the access list share the one object, so freeing a copy's user data must do nothing.
void* sameData(void* self) { return self; }
herr_t keepData(void*) { return 0; }

}  // namespace

Hdf5MemoryFile::~Hdf5MemoryFile() { std::free(m_mem); }

void Hdf5MemoryFile::configure(std::int64_t fapl) {
    H5FD_file_image_callbacks_t callbacks{&allocate, &copy, &reallocate, &releaseImage, &sameData, &keepData, this};
    // The false turns off the driver's backing store, so closing writes nothing to disk.
    if (H5Pset_fapl_core(fapl, kIncrement, false) < 0 || H5Pset_file_image_callbacks(fapl, &callbacks) < 0)
        throw HostError(QStringLiteral("HDF5: cannot build a file in memory"));
}

void* Hdf5MemoryFile::resize(void* mem, std::size_t size, int, void* self) {
    auto* file = static_cast<Hdf5MemoryFile*>(self);
    const std::size_t before = mem ? file->m_size : 0;
    void* grown = std::realloc(mem, size);
    // A failed realloc leaves the old block valid, so m_size must keep describing it.
    if (!grown) return nullptr;
    // Nothing of this process's memory ends up in the file's unused bytes.
    if (size > before) std::memset(static_cast<char*>(grown) + before, 0, size - before);
    file->m_size = size;
    return grown;
}

int Hdf5MemoryFile::release(void* mem, int op, void* self) {
    auto* file = static_cast<Hdf5MemoryFile*>(self);
    if (op != H5FD_FILE_IMAGE_OP_FILE_CLOSE) {
        std::free(mem);
        return 0;
    }
    // Drops the image of an earlier close before taking the new one.
    std::free(file->m_mem);
    file->m_mem = mem;
    file->m_closed = true;
    return 0;
}

void Hdf5MemoryFile::writeTo(const QString& path, const QString& target) const {
    quint64 eof = 0;
    // The address takes bytes 28 to 35, so an image under 36 bytes leaves eof at 0 and is refused.
    if (m_closed && m_mem && m_size >= kEofOffset + sizeof eof)
        eof = qFromLittleEndian<quint64>(static_cast<const char*>(m_mem) + kEofOffset);
    if (eof == 0 || eof > m_size) throw HostError(cannotWrite(target, QStringLiteral("the file could not be completed")));
    // Stops at the end-of-file address: a file ending at byte 5000 in a 4 MiB allocation writes
    // 5000 bytes.
    writeFileBytes(path, static_cast<const char*>(m_mem), static_cast<std::size_t>(eof), target);
}

}  // namespace qorvex::fileio
