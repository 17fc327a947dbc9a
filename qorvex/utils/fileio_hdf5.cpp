/*
 * Reads and writes whole HDF5 datasets, spreading the (de)compression of chunks over OpenMP
 * threads while the HDF5 calls stay on the calling thread. A read first asks whether the chunks
 * can be decoded here; if so, raw chunks are fetched in batches, inflated, unshuffled and placed
 * in the output, and otherwise H5Dread does the work. Writing runs the same path backwards, and
 * ChunkGrid supplies the chunk arithmetic for both directions. A third route hands a dataset to a
 * consumer in blocks of planes, reading one block while the previous one is consumed. The
 * remaining functions compare a dataset's declared extents with its stored size, find the file
 * offset of unfiltered data and map element types.
 */
#include "qorvex/utils/fileio_hdf5.h"

#include "qorvex/core/ndarray.h"
#include "qorvex/utils/hdf5_dataset_checks.h"
#include "qorvex/utils/overlapped_steps.h"

#include <hdf5.h>
#include <libdeflate.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace qorvex::fileio {

namespace {

// The public functions take H5Id and pass it on where HDF5 expects hid_t, so the implicit
// conversions must not lose bits.
static_assert(sizeof(hid_t) == sizeof(H5Id));

// 4,194,304 chunks. Above this the reader falls back to H5Dread and the writer returns false
// before writing anything.
constexpr std::int64_t kMaxChunks = std::int64_t{1} << 22;
constexpr std::size_t kBatchBytes = std::size_t{1} << 26;  // raw bytes read before handing them to the decompressors
// 16 MiB, the budget from which readDatasetBlocks derives its planes per block.
constexpr std::size_t kSlabBytes = std::size_t{1} << 24;

// Owns one HDF5 id and closes it with the matching function on every return path. A negative id,
// HDF5's sign of failure, is left alone, so callers may wrap first and test `id` afterwards. Don't
// copy one: both copies would close the same id.
struct Closer {
    herr_t (*close)(hid_t);
    hid_t id;
    ~Closer() {
        if (id >= 0) close(id);
    }
};

// A byte buffer that is not zero-filled and keeps its storage when shrunk.
// Its storage is a Buffer's, so that a slab-sized one comes in large pages,
// placed up front: fresh memory that the reading thread faulted in page by
// page cost more than the read on a virtual machine.
class Bytes {
public:
    std::uint8_t* data() { return m_storage ? reinterpret_cast<std::uint8_t*>(m_storage->mutableData()) : nullptr; }
    std::size_t size() const { return m_size; }
    // Growing past the storage replaces it without copying, so the old contents are lost and
    // earlier data() pointers dangle. Shrinking, or growing within the storage, keeps both.
    void resize(std::size_t n) {
        if (n > (m_storage ? m_storage->size() : 0)) m_storage = std::make_unique<Buffer>(n, Buffer::Uninitialized{});
        m_size = n;
    }

private:
    std::unique_ptr<Buffer> m_storage;
    std::size_t m_size = 0;
};

// How the chunks of a dataset are stored, when we can decode them ourselves.
struct ChunkLayout {
    std::vector<std::int64_t> chunk;
    int shuffleIndex = -1;  // position in the filter pipeline, -1 when absent
    int deflateIndex = -1;
};

// Returns a layout only if the stored bytes can become output bytes without HDF5's help: chunked,
// at least one filter, and nothing in the pipeline but an optional shuffle followed by an optional
// deflate. Any other case, including a failed property call, gives nullopt and leaves the read to
// HDF5.
std::optional<ChunkLayout> decodableChunks(hid_t ds, hid_t memType, std::size_t itemSize, std::size_t rank) {
    const Closer plist{H5Pclose, H5Dget_create_plist(ds)};
    const Closer type{H5Tclose, H5Dget_type(ds)};
    if (plist.id < 0 || type.id < 0 || rank == 0 || H5Pget_layout(plist.id) != H5D_CHUNKED) return std::nullopt;
    // Decoded bytes go to the output with no conversion, so the file type must equal the memory
    // type, byte order included. H5Tequal returns a negative value on error, which counts as
    // unequal here.
    if (H5Tequal(type.id, memType) <= 0) return std::nullopt;
    std::vector<hsize_t> chunk(rank);
    if (H5Pget_chunk(plist.id, static_cast<int>(rank), chunk.data()) != static_cast<int>(rank)) return std::nullopt;
    ChunkLayout out;
    const int filters = H5Pget_nfilters(plist.id);
    if (filters < 1 || filters > 2) return std::nullopt;
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0, config = 0;
        // In: the room in `values`. Out: the number of parameters the filter has.
        std::size_t nValues = 4;
        unsigned values[4] = {};
        char name[64];
        const H5Z_filter_t f = H5Pget_filter2(plist.id, static_cast<unsigned>(i), &flags, &nValues, values, sizeof name, name, &config);
        // Shuffle is accepted only ahead of deflate, since decodeOne undoes them in the fixed
        // order inflate, unshuffle. Its first parameter is the element size it worked with; a
        // different size would scatter the bytes wrongly.
        if (f == H5Z_FILTER_SHUFFLE && out.shuffleIndex < 0 && out.deflateIndex < 0 && (nValues == 0 || values[0] == itemSize))
            out.shuffleIndex = i;
        else if (f == H5Z_FILTER_DEFLATE && out.deflateIndex < 0)
            out.deflateIndex = i;
        else
            return std::nullopt;
    }
    std::int64_t elements = 1;
    for (auto c : chunk) {
        if (c == 0 || c > kMaxChunkBytes) return std::nullopt;
        elements *= static_cast<std::int64_t>(c);
        // Checked after each factor, so the product is never carried on beyond the limit into the
        // next multiplication.
        if (static_cast<std::size_t>(elements) * itemSize > kMaxChunkBytes) return std::nullopt;
        out.chunk.push_back(static_cast<std::int64_t>(c));
    }
    return out;
}

// dst[i * S + b] = src[b * n + i]: undoes HDF5's byte shuffle of n elements of S bytes.
void unshuffle(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t S) {
    // Gives what the general loop would for S = 2, but fills the output in one pass instead of
    // two.
    if (S == 2) {
        const std::uint8_t* lo = src;
        const std::uint8_t* hi = src + n;
        for (std::size_t i = 0; i < n; ++i) {
            dst[2 * i] = lo[i];
            dst[2 * i + 1] = hi[i];
        }
        return;
    }
    for (std::size_t b = 0; b < S; ++b) {
        const std::uint8_t* plane = src + b * n;
        for (std::size_t i = 0; i < n; ++i) dst[i * S + b] = plane[i];
    }
}

// dst[b * n + i] = src[i * S + b]: HDF5's byte shuffle.
void shuffle(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, std::size_t S) {
    if (S == 2) {
        std::uint8_t* lo = dst;
        std::uint8_t* hi = dst + n;
        for (std::size_t i = 0; i < n; ++i) {
            lo[i] = src[2 * i];
            hi[i] = src[2 * i + 1];
        }
        return;
    }
    for (std::size_t b = 0; b < S; ++b) {
        std::uint8_t* plane = dst + b * n;
        for (std::size_t i = 0; i < n; ++i) plane[i] = src[i * S + b];
    }
}

// The chunks of a C-order array: where each lies and how its elements map
// to the array's.
class ChunkGrid {
public:
    // Keeps references to `dims` and `chunk`, so both must outlive the grid; they need equal rank
    // and chunk extents above zero. For dims {5, 6} and chunk {2, 6} the grid is {3, 1}, the count
    // is 3 and the rows are whole, because the chunk spans the second axis completely.
    ChunkGrid(const std::vector<std::int64_t>& dims, const std::vector<std::int64_t>& chunk, std::size_t itemSize)
        : m_dims(dims), m_chunk(chunk), m_itemSize(itemSize) {
        m_chunkElements = 1;
        for (auto c : chunk) m_chunkElements *= static_cast<std::size_t>(c);
        m_rowBytes = itemSize;
        for (std::size_t k = 1; k < dims.size(); ++k) {
            m_rowBytes *= static_cast<std::size_t>(dims[k]);
            m_wholeRows = m_wholeRows && chunk[k] == dims[k];
        }
        m_grid.resize(dims.size());
        for (std::size_t k = 0; k < dims.size(); ++k) {
            // Rounds up, so a chunk cut off by the array's end still counts.
            m_grid[k] = (dims[k] + chunk[k] - 1) / chunk[k];
            // Multiplication stops once the limit is passed. A count above kMaxChunks therefore
            // says just "too many" and isn't the true number.
            m_count = m_count > kMaxChunks ? m_count : m_count * m_grid[k];
        }
    }

    std::int64_t count() const { return m_count; }  // past kMaxChunks: too many to handle here
    std::size_t chunkElements() const { return m_chunkElements; }
    std::size_t chunkBytes() const { return m_chunkElements * m_itemSize; }

    // Splits the index into grid coordinates, last axis fastest, and scales them to elements. With
    // grid {2, 3} and chunk {4, 5}, index 4 has coordinates {1, 1} and offset {4, 5}.
    std::vector<hsize_t> offsetOf(std::int64_t index) const {
        std::vector<hsize_t> offset(m_dims.size());
        for (std::size_t k = m_dims.size(); k-- > 0;) {
            offset[k] = static_cast<hsize_t>((index % m_grid[k]) * m_chunk[k]);
            index /= m_grid[k];
        }
        return offset;
    }

    // Byte offset in the array of a chunk that is one contiguous run of it
    // (whole rows, none cut off by the array's end); none otherwise.
    std::optional<std::size_t> contiguousAt(const std::vector<hsize_t>& offset) const {
        // For dims {5, 6} and chunk {2, 6}, the chunk at row 2 starts at byte 2 * 6 * itemSize,
        // while the one at row 4 would end at row 6 and so has to be copied run by run.
        if (!m_wholeRows || static_cast<std::int64_t>(offset[0]) + m_chunk[0] > m_dims[0]) return std::nullopt;
        return offset[0] * m_rowBytes;
    }

    // fn(byte offset in the chunk, byte offset in the array, bytes) over the
    // runs of the chunk at `offset` that lie inside the array.
    template <class Fn> void forEachRun(const std::vector<hsize_t>& offset, Fn&& fn) const {
        const std::size_t rank = m_dims.size();
        std::vector<std::int64_t> extent(rank), at(rank, 0);
        // Clips the chunk to the array. For dims {5, 7}, chunk {2, 4} and offset {4, 4}, the
        // extent is {1, 3}: a single run of 3 elements, from element 0 of the chunk to element 4 *
        // 7 + 4 = 32 of the array.
        for (std::size_t k = 0; k < rank; ++k) extent[k] = std::min<std::int64_t>(m_chunk[k], m_dims[k] - static_cast<std::int64_t>(offset[k]));
        const std::size_t run = static_cast<std::size_t>(extent[rank - 1]) * m_itemSize;
        while (true) {
            std::size_t inChunk = 0, inArray = 0;
            for (std::size_t k = 0; k < rank; ++k) {
                inChunk = inChunk * static_cast<std::size_t>(m_chunk[k]) + static_cast<std::size_t>(at[k]);
                inArray = inArray * static_cast<std::size_t>(m_dims[k]) + static_cast<std::size_t>(at[k]) + offset[k];
            }
            fn(inChunk * m_itemSize, inArray * m_itemSize, run);
            // Counts up over the outer axes like an odometer; the last axis is skipped because a
            // run covers it. When the outer axes have all wrapped, or there are none, the final
            // test of `k-- > 0` leaves k at its wrapped value and the walk ends.
            std::size_t k = rank - 1;
            while (k-- > 0) {
                if (++at[k] < extent[k]) break;
                at[k] = 0;
            }
            if (k == static_cast<std::size_t>(-1)) return;
        }
    }

private:
    const std::vector<std::int64_t>& m_dims;
    const std::vector<std::int64_t>& m_chunk;
    std::size_t m_itemSize;
    std::size_t m_chunkElements = 1, m_rowBytes = 1;
    bool m_wholeRows = true;
    std::vector<std::int64_t> m_grid;
    std::int64_t m_count = 1;
};

// Decodes a whole dataset into `out` with two alternating batches: one is decompressed while the
// calling thread reads raw chunks into the other. Workers share the output without locks because
// chunks cover disjoint parts of the array, and they report trouble through m_damaged.
class ChunkReader {
public:
    // `layout` and `dims` are kept by reference and must outlive the reader; `out` must have room
    // for the full array.
    ChunkReader(hid_t ds, const ChunkLayout& layout, std::size_t itemSize, const std::vector<std::int64_t>& dims, std::uint8_t* out)
        : m_ds(ds), m_layout(layout), m_itemSize(itemSize), m_grid(dims, layout.chunk, itemSize), m_out(out) {}

    // Unsupported: not decodable here after all (too many chunks, unwritten chunks).
    enum class Result { Done, Damaged, Unsupported };
    Result run() {
        if (m_grid.count() > kMaxChunks) return Result::Unsupported;
        m_threads = std::max(1, omp_get_max_threads());
        // Sized before any decoding starts, since workers index it by thread number and a resize
        // under them would move the buffers.
        m_scratch.resize(static_cast<std::size_t>(m_threads) * 2);
        Batch batches[2];
        std::int64_t next = 0;
        if (auto r = fill(batches[0], next); r != Result::Done) return r;
        if (next == m_grid.count()) {  // one batch: nothing to read while it is decoded
            decode(batches[0]);
            return m_damaged.load() ? Result::Damaged : Result::Done;
        }
        OverlappedSteps work;
        // Ends when a fill finds no chunks left. With three batches: decode the first while
        // reading the second, decode the second while reading the third, then decode the third
        // while fill returns an empty batch.
        for (int cur = 0; batches[cur].count > 0; cur ^= 1) {
            work.run([this, &b = batches[cur]] { decode(b); });
            const Result r = fill(batches[cur ^ 1], next);
            // The batch being decoded is the next one to be refilled, so its decoding has to be
            // over before the loop turns.
            work.finish();
            // Tested before the fill's own result, so that damage found by the workers isn't
            // hidden behind an Unsupported, which would start a second read through HDF5.
            if (m_damaged.load()) return Result::Damaged;
            if (r != Result::Done) return r;
        }
        return Result::Done;
    }

private:
    struct Raw {
        std::int64_t index = 0;
        std::uint32_t mask = 0;
        Bytes bytes;
    };
    struct Batch {
        std::vector<Raw> raws;  // kept from batch to batch with their storage
        std::size_t count = 0;   // raws in use
    };

    // Reads the next raw chunks (HDF5 calls: this thread only).
    Result fill(Batch& batch, std::int64_t& next) {
        batch.count = 0;
        std::size_t bytes = 0;
        // Checked before the buffer is allocated, so a stored size too large for this chunk shape
        // can't cause a huge allocation.
        const std::size_t rawLimit = largestStoredChunk(m_grid.chunkBytes());
        // The size is tested before a chunk is added, so a batch holds at least one chunk while
        // any remain and may pass kBatchBytes by the last one read.
        while (next < m_grid.count() && bytes < kBatchBytes) {
            const auto offset = m_grid.offsetOf(next);
            hsize_t size = 0;
            // Size 0 means the chunk was never written. Its elements come from the fill value,
            // which H5Dread supplies.
            if (H5Dget_chunk_storage_size(m_ds, offset.data(), &size) < 0 || size == 0) return Result::Unsupported;
            if (size > rawLimit) return Result::Damaged;
            if (batch.count == batch.raws.size()) batch.raws.emplace_back();
            // Taken after emplace_back, which may move the elements.
            Raw& raw = batch.raws[batch.count];
            raw.index = next;
            raw.bytes.resize(static_cast<std::size_t>(size));
            if (H5Dread_chunk(m_ds, H5P_DEFAULT, offset.data(), &raw.mask, raw.bytes.data()) < 0) return Result::Damaged;
            ++batch.count;
            bytes += static_cast<std::size_t>(size);
            ++next;
        }
        return Result::Done;
    }

    void decode(Batch& batch) {
        const auto n = static_cast<std::int64_t>(batch.count);
#pragma omp parallel num_threads(static_cast<int>(std::min<std::int64_t>(m_threads, n)))
        {
            // One decompressor per thread, as it holds working state that can't be shared between
            // concurrent calls.
            libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
            if (!inflater) m_damaged = true;
#pragma omp for schedule(dynamic)
            // An OpenMP loop can't be left early, so after a failure the remaining iterations just
            // do nothing. A thread without a decompressor still enters the loop, as the whole team
            // must.
            for (std::int64_t i = 0; i < n; ++i)
                if (inflater && !m_damaged.load(std::memory_order_relaxed) && !decodeOne(batch.raws[static_cast<std::size_t>(i)], inflater))
                    m_damaged = true;
            libdeflate_free_decompressor(inflater);
        }
    }

    // Takes one raw chunk through inflate, unshuffle and placement, skipping the stages it doesn't
    // need. Returns false if the stored bytes don't yield exactly one full chunk.
    bool decodeOne(Raw& raw, libdeflate_decompressor* inflater) {
        const auto offset = m_grid.offsetOf(raw.index);
        const std::size_t chunkBytes = m_grid.chunkBytes();
        // Bit i of the mask says that filter i was skipped for this chunk. With shuffle at 0 and
        // deflate at 1, a mask of 2 means shuffled but not deflated. Shuffling one-byte elements
        // changes nothing, so that case is dropped below.
        const bool deflated = m_layout.deflateIndex >= 0 && !(raw.mask & (1u << m_layout.deflateIndex));
        const bool shuffled = m_layout.shuffleIndex >= 0 && !(raw.mask & (1u << m_layout.shuffleIndex)) && m_itemSize > 1;
        const auto thread = static_cast<std::size_t>(omp_get_thread_num());
        Bytes& stage = m_scratch[2 * thread];
        Bytes& plain = m_scratch[2 * thread + 1];
        // Chunks that are one run of the output are decoded straight into it.
        const auto at = m_grid.contiguousAt(offset);
        std::uint8_t* target = at ? m_out + *at : (plain.resize(chunkBytes), plain.data());

        const std::uint8_t* data = raw.bytes.data();
        if (deflated) {
            // Unshuffling can't work in place, so a shuffled chunk is inflated into `stage` first;
            // otherwise it goes directly to its target.
            std::uint8_t* to = shuffled ? (stage.resize(chunkBytes), stage.data()) : target;
            std::size_t actual = 0;
            // Edge chunks are stored at full size too, so a shorter result is as wrong as one that
            // doesn't fit.
            if (libdeflate_zlib_decompress(inflater, raw.bytes.data(), raw.bytes.size(), to, chunkBytes, &actual) != LIBDEFLATE_SUCCESS ||
                actual != chunkBytes)
                return false;
            data = to;
        } else if (raw.bytes.size() != chunkBytes) {
            return false;
        }
        // The copy is needed when neither filter was applied; after a plain inflate the data is
        // already at the target.
        if (shuffled) unshuffle(data, target, m_grid.chunkElements(), m_itemSize);
        else if (data != target) std::memcpy(target, data, chunkBytes);
        if (!at)
            m_grid.forEachRun(offset, [&](std::size_t inChunk, std::size_t inArray, std::size_t bytes) {
                std::memcpy(m_out + inArray, target + inChunk, bytes);
            });
        return true;
    }

    hid_t m_ds;
    const ChunkLayout& m_layout;
    std::size_t m_itemSize;
    ChunkGrid m_grid;
    std::uint8_t* m_out;
    int m_threads = 1;
    std::vector<Bytes> m_scratch;  // two per thread
    std::atomic<bool> m_damaged{false};
};

// Planes first .. first + count - 1 of the first axis.
bool readPlanes(hid_t ds, hid_t memType, const std::vector<std::int64_t>& dims, std::int64_t first, std::int64_t count,
                void* out) {
    const Closer file{H5Sclose, H5Dget_space(ds)};
    if (file.id < 0) return false;
    std::vector<hsize_t> start(dims.size(), 0), extent(dims.begin(), dims.end());
    start[0] = static_cast<hsize_t>(first);
    extent[0] = static_cast<hsize_t>(count);
    if (H5Sselect_hyperslab(file.id, H5S_SELECT_SET, start.data(), nullptr, extent.data(), nullptr) < 0) return false;
    const Closer mem{H5Sclose, H5Screate_simple(static_cast<int>(dims.size()), extent.data(), nullptr)};
    return mem.id >= 0 && H5Dread(ds, memType, mem.id, file.id, H5P_DEFAULT, out) >= 0;
}

}  // namespace

// Bool is treated as one unsigned byte. Float64, and any value outside the enum's cases, ends at
// the double after the switch. The ids belong to the HDF5 library and must not be closed.
H5Id nativeH5Type(DType d) {
    switch (d) {
    case DType::Bool: return H5T_NATIVE_UINT8;
    case DType::Int8: return H5T_NATIVE_INT8;
    case DType::UInt8: return H5T_NATIVE_UINT8;
    case DType::Int16: return H5T_NATIVE_INT16;
    case DType::UInt16: return H5T_NATIVE_UINT16;
    case DType::Int32: return H5T_NATIVE_INT32;
    case DType::UInt32: return H5T_NATIVE_UINT32;
    case DType::Int64: return H5T_NATIVE_INT64;
    case DType::UInt64: return H5T_NATIVE_UINT64;
    case DType::Float32: return H5T_NATIVE_FLOAT;
    case DType::Float64: break;
    }
    return H5T_NATIVE_DOUBLE;
}

// Gives the file position of the data when its bytes can be used as they are: one contiguous
// piece, inside this file, with the element type equal to `memType`. Returns nullopt otherwise,
// also when no space has been allocated yet.
std::optional<std::uint64_t> rawDataOffset(H5Id ds, H5Id memType) {
    const Closer plist{H5Pclose, H5Dget_create_plist(ds)};
    if (plist.id < 0 || H5Pget_layout(plist.id) != H5D_CONTIGUOUS || H5Pget_external_count(plist.id) != 0)
        return std::nullopt;
    const Closer type{H5Tclose, H5Dget_type(ds)};
    if (type.id < 0 || H5Tequal(type.id, memType) <= 0) return std::nullopt;
    const haddr_t at = H5Dget_offset(ds);
    if (at == HADDR_UNDEF) return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

// Compares what the dataset declares with what it stores, without reading elements. Returns
// nullptr if they agree, or a phrase meant to follow the dataset's name.
const char* storageProblem(H5Id ds, const std::vector<std::int64_t>& dims, std::size_t itemSize) {
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
    std::uint64_t declared = itemSize;
    for (auto d : dims) {
        if (d < 0) return "has unusable extents";
        // Saturates at kHuge instead of overflowing. The test for zero avoids a division by zero,
        // and an empty extent keeps the total at 0 while later extents are still checked for
        // negative values.
        declared = declared > 0 && static_cast<std::uint64_t>(d) > kHuge / declared ? kHuge : declared * static_cast<std::uint64_t>(d);
    }
    const Closer plist{H5Pclose, H5Dget_create_plist(ds)};
    const Closer file{H5Fclose, H5Iget_file_id(ds)};
    hsize_t fileSize = 0;
    if (plist.id < 0 || file.id < 0 || H5Fget_filesize(file.id, &fileSize) < 0) return "has unreadable storage properties";
    const hsize_t stored = H5Dget_storage_size(ds);
    if (stored > fileSize) return "claims more data than the file holds";
    if (declared == 0) return stored > 0 ? "stores data outside its extents" : nullptr;
    switch (H5Pget_layout(plist.id)) {
    // Unchunked data can't be filtered, so the sizes must match exactly. Contiguous data whose
    // space was never allocated stores 0 bytes and is refused too.
    case H5D_COMPACT:
    case H5D_CONTIGUOUS: return stored == declared ? nullptr : "stores other than its extents hold";
    case H5D_CHUNKED: break;
    default: return "has an unsupported storage layout";
    }
    const std::size_t rank = dims.size();
    hsize_t chunk[H5S_MAX_RANK] = {};
    if (rank == 0 || rank > H5S_MAX_RANK || H5Pget_chunk(plist.id, H5S_MAX_RANK, chunk) != static_cast<int>(rank))
        return "has chunks that do not match its extents";
    std::uint64_t chunkBytes = itemSize, chunks = 1;
    for (std::size_t k = 0; k < rank; ++k) {
        // Dividing the limit avoids overflow in the product. The divisor can't be zero: an item
        // size of 0 has already returned through `declared == 0`.
        if (chunk[k] == 0 || chunk[k] > kMaxChunkBytes / chunkBytes) return "has chunks of unusable size";
        chunkBytes *= chunk[k];
        // Rounded up: 10 elements in chunks of 4 need 3 chunks. Empty extents have returned above,
        // so this is at least 1 and `chunks` stays a valid divisor.
        const std::uint64_t across = (static_cast<std::uint64_t>(dims[k]) + chunk[k] - 1) / chunk[k];
        chunks = across > kHuge / chunks ? kHuge : chunks * across;
    }
    const int filters = H5Pget_nfilters(plist.id);
    if (filters < 0) return "has unreadable storage properties";
    // Chunks never written count as none: HDF5 would make them up from the
    // fill value.
    const std::uint64_t ratio = filters > 0 ? kMaxFilterRatio : 1;
    // The least storage that could expand to the declared size, rounded up: 10 declared bytes at a
    // ratio of 4 would need 3.
    if (stored < (declared + ratio - 1) / ratio) return "stores too little data for its extents";
    const std::uint64_t largestChunk = largestStoredChunk(chunkBytes);
    // The first condition keeps the product from overflowing; for larger products the upper bound
    // isn't applied.
    if (chunks < kHuge / largestChunk && stored > chunks * largestChunk) return "stores data outside its extents";
    return nullptr;
}

// Fills `out` with the full array in C order, so it must hold the product of `dims` times
// `itemSize` bytes. An array with an empty axis succeeds without touching the dataset.
bool readDatasetInto(H5Id ds, H5Id memType, std::size_t itemSize, const std::vector<std::int64_t>& dims, void* out) {
    for (auto d : dims)
        if (d == 0) return true;
    if (const auto layout = decodableChunks(ds, memType, itemSize, dims.size())) {
        ChunkReader reader(ds, *layout, itemSize, dims, static_cast<std::uint8_t*>(out));
        switch (reader.run()) {
        case ChunkReader::Result::Done: return true;
        case ChunkReader::Result::Damaged: return false;
        case ChunkReader::Result::Unsupported: break;  // HDF5 fills what was never written
        }
    }
    // Rewrites the output from the start, so chunks already decoded before an Unsupported result
    // do no harm.
    return H5Dread(ds, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out) >= 0;
}

// Encodes a batch of chunks in parallel, then writes it in order from the calling thread.
// H5Dwrite_chunk bypasses the filter pipeline, so the dataset must have been created with this
// chunk shape and with deflate, preceded by shuffle if `shuffled` is set. After a false return,
// earlier batches may already be in the dataset.
bool writeDeflatedChunks(H5Id ds, const void* data, std::size_t itemSize, const std::vector<std::int64_t>& dims,
                         const std::vector<std::int64_t>& chunk, bool shuffled, int level) {
    const ChunkGrid grid(dims, chunk, itemSize);
    if (grid.count() > kMaxChunks || grid.chunkBytes() > kMaxChunkBytes) return false;
    const auto* in = static_cast<const std::uint8_t*>(data);
    const std::size_t chunkBytes = grid.chunkBytes();
    // Deflate is filter 1 behind a shuffle and filter 0 alone, so its "skipped" bit is 2 or 1.
    const std::uint32_t deflateSkipped = 1u << (shuffled ? 1 : 0);
    const int threads = std::max(1, omp_get_max_threads());
    // Four chunks per thread, so that dynamic scheduling can even out uneven ones; 8 threads give
    // batches of 32. The encoded buffers are reused from batch to batch, which bounds the memory.
    const std::int64_t batch = std::int64_t{threads} * 4;
    std::vector<Bytes> encoded(static_cast<std::size_t>(batch)), scratch(static_cast<std::size_t>(threads) * 2);
    std::vector<std::uint32_t> masks(static_cast<std::size_t>(batch));
    for (std::int64_t first = 0; first < grid.count(); first += batch) {
        const std::int64_t n = std::min(batch, grid.count() - first);
        std::atomic<bool> failed{false};
#pragma omp parallel num_threads(threads)
        {
            libdeflate_compressor* deflater = libdeflate_alloc_compressor(level);
            if (!deflater) failed = true;
            const auto thread = static_cast<std::size_t>(omp_get_thread_num());
#pragma omp for schedule(dynamic)
            for (std::int64_t i = 0; i < n; ++i) {
                if (!deflater) continue;
                const auto offset = grid.offsetOf(first + i);
                const std::uint8_t* plain = nullptr;
                if (const auto at = grid.contiguousAt(offset)) {
                    plain = in + *at;
                } else {
                    // Edge chunks are stored whole: the part outside the array is zero.
                    Bytes& gathered = scratch[2 * thread];
                    gathered.resize(chunkBytes);
                    std::memset(gathered.data(), 0, chunkBytes);
                    grid.forEachRun(offset, [&](std::size_t inChunk, std::size_t inArray, std::size_t bytes) {
                        std::memcpy(gathered.data() + inChunk, in + inArray, bytes);
                    });
                    plain = gathered.data();
                }
                if (shuffled) {
                    Bytes& shuffledBytes = scratch[2 * thread + 1];
                    shuffledBytes.resize(chunkBytes);
                    shuffle(plain, shuffledBytes.data(), grid.chunkElements(), itemSize);
                    plain = shuffledBytes.data();
                }
                Bytes& out = encoded[static_cast<std::size_t>(i)];
                out.resize(chunkBytes);
                // As HDF5's optional deflate filter: data that does not shrink is kept as it is.
                const std::size_t size = libdeflate_zlib_compress(deflater, plain, chunkBytes, out.data(), chunkBytes);
                masks[static_cast<std::size_t>(i)] = size == 0 ? deflateSkipped : 0;
                if (size == 0) std::memcpy(out.data(), plain, chunkBytes);
                else out.resize(size);
            }
            libdeflate_free_compressor(deflater);
        }
        if (failed) return false;
        for (std::int64_t i = 0; i < n; ++i) {
            const auto offset = grid.offsetOf(first + i);
            Bytes& out = encoded[static_cast<std::size_t>(i)];
            if (H5Dwrite_chunk(ds, H5P_DEFAULT, masks[static_cast<std::size_t>(i)], offset.data(), out.size(), out.data()) < 0) return false;
        }
    }
    return true;
}

// Passes the planes of the first axis to `consume` in ascending order, one block at a time. A
// block's data is valid only during that call, since its buffer is reused two blocks later.
// Returns false for a dataset without axes or on a failed read, by which time earlier blocks have
// been consumed.
bool readDatasetBlocks(H5Id ds, H5Id memType, std::size_t itemSize, const std::vector<std::int64_t>& dims,
                       const BlockConsumer& consume) {
    if (dims.empty()) return false;
    std::size_t planeBytes = itemSize;
    for (std::size_t k = 1; k < dims.size(); ++k) planeBytes *= static_cast<std::size_t>(dims[k]);
    if (dims[0] == 0 || planeBytes == 0) return true;
    const std::int64_t rows = dims.size() == 3 ? dims[1] : 1;
    // Two blocks are held at a time, each of at most kSlabBytes (or one
    // plane): they add little to the volume's own memory. Where that budget
    // allows, a block holds whole cache lines of each transposed row, so that
    // no line of the result is written twice.
    const auto linePlanes = static_cast<std::int64_t>(std::max<std::size_t>(1, 64 / itemSize));
    std::int64_t step = std::max<std::int64_t>(1, static_cast<std::int64_t>(kSlabBytes / planeBytes));
    // For 2-byte elements linePlanes is 32, so a budget of 55 planes becomes 32. A budget below 32
    // is kept as it is.
    if (step >= linePlanes) step -= step % linePlanes;
    {
        const Closer plist{H5Pclose, H5Dget_create_plist(ds)};
        hsize_t chunk[32];
        if (plist.id >= 0 && H5Pget_layout(plist.id) == H5D_CHUNKED && dims.size() <= 32 &&
            H5Pget_chunk(plist.id, static_cast<int>(dims.size()), chunk) == static_cast<int>(dims.size()) && chunk[0] > 0)
            step = std::max<std::int64_t>(1, step / static_cast<std::int64_t>(chunk[0])) * static_cast<std::int64_t>(chunk[0]);
    }
    step = std::min(step, dims[0]);
    Bytes buffers[2];
    OverlappedSteps work;
    int cur = 0;
    for (std::int64_t first = 0; first < dims[0]; first += step, cur ^= 1) {
        const std::int64_t count = std::min(step, dims[0] - first);
        buffers[cur].resize(static_cast<std::size_t>(count) * planeBytes);
        const SlabBlock block{buffers[cur].data(), first, count, 0, rows};
        const bool ok = readPlanes(ds, memType, dims, first, count, buffers[cur].data());
        // Waits for the previous block before anything else, also when the read failed: the
        // consumer may still be using the other buffer, which the next turn overwrites and a
        // return would free.
        work.finish();
        if (!ok) return false;
        // The block is captured by value because it goes out of scope while the consumer is
        // running.
        work.run([&consume, block] { consume(block); });
    }
    work.finish();
    return true;
}

}  // namespace qorvex::fileio
