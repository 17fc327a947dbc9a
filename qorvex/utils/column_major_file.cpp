// Before Qt: TBB names a member "emit", which Qt defines as a macro.
#include <tbb/blocked_range2d.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "qorvex/utils/column_major_file.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace qorvex::fileio {

namespace {

// A block stays within a core's own cache from its read to its transposition.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Bytes of each result line a block writes at least, where the block budget
// allows: the fewer the blocks that share a cache line of the result, the
// fewer times it is fetched and written back.
constexpr std::size_t kLinePieceBytes = 128;

}  // namespace

bool readColumnMajorFile(int fd, std::uint64_t offset, std::size_t itemSize, std::int64_t d0, std::int64_t d1,
                         std::int64_t d2, void* out, const std::function<void(const SlabBlock&)>& placed) {
    const std::size_t lineBytes = static_cast<std::size_t>(d0) * itemSize;
    if (lineBytes == 0 || d1 == 0 || d2 == 0) return true;
    const std::int64_t planes = std::clamp<std::int64_t>(static_cast<std::int64_t>(kBlockBytes / lineBytes), 1,
                                                         static_cast<std::int64_t>(kLinePieceBytes / itemSize));
    const std::int64_t rows =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(kBlockBytes / (static_cast<std::size_t>(planes) * lineBytes)), 1, d1);
    // The kernel reads the whole range ahead while the blocks are taken from
    // it, in whatever order the threads reach them.
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(lineBytes * static_cast<std::size_t>(d1 * d2)),
                    POSIX_FADV_WILLNEED);
    tbb::enumerable_thread_specific<std::vector<std::byte>> buffers;
    std::atomic<bool> ok = true;
    const tbb::blocked_range2d<std::int64_t> blocks(0, (d2 + planes - 1) / planes, 1, 0, (d1 + rows - 1) / rows, 1);
    const auto readRange = [&](const tbb::blocked_range2d<std::int64_t>& r) {
        std::vector<std::byte>& buffer = buffers.local();
        for (std::int64_t pb = r.rows().begin(); pb < r.rows().end(); ++pb)
            for (std::int64_t rb = r.cols().begin(); rb < r.cols().end(); ++rb) {
                if (!ok.load(std::memory_order_relaxed)) return;
                SlabBlock block{nullptr, pb * planes, std::min(planes, d2 - pb * planes), rb * rows,
                                std::min(rows, d1 - rb * rows)};
                const std::size_t runBytes = static_cast<std::size_t>(block.rows) * lineBytes;
                buffer.resize(static_cast<std::size_t>(block.planes) * runBytes);
                for (std::int64_t p = 0; p < block.planes; ++p) {
                    const std::uint64_t at =
                        offset + (static_cast<std::uint64_t>(block.firstPlane + p) * static_cast<std::uint64_t>(d1) +
                                  static_cast<std::uint64_t>(block.firstRow)) * lineBytes;
                    if (!readAllAt(fd, buffer.data() + static_cast<std::size_t>(p) * runBytes, runBytes, at)) {
                        ok = false;
                        return;
                    }
                }
                block.data = buffer.data();
                transposeColumnMajorSlab(block, out, itemSize, d0, d1, d2);
                if (placed) placed(block);
            }
    };
    // A worker's buffer serves one range of blocks at a time: each range runs
    // isolated, so that a worker waiting inside it for the summary's or the
    // transposition's own parallel work never takes up another range, which
    // would refill the buffer under it.
    tbb::parallel_for(blocks, [&](const tbb::blocked_range2d<std::int64_t>& r) {
        tbb::this_task_arena::isolate([&] { readRange(r); });
    });
    return ok;
}

}  // namespace qorvex::fileio
