// Reads the bytes of a volume where the reader process says they lie, once
// that place is known to fit the file and the volume.

#include "qorvex/utils/stored_bytes.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/column_major_file.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/overlapped_steps.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using nlohmann::json;

namespace qorvex::fileio {

namespace {

// Pages are handed to a part callback in runs of at least this size.
constexpr std::uint64_t kHandBytes = std::uint64_t{8} << 20;

// The size of a reply's volume: `bytes` is the product of the extents times the item size, and
// both readers check the file ranges against it before they allocate.
struct Layout {
    DType dtype;
    Shape shape;
    std::uint64_t bytes;
};

// Returned, not thrown, so that each place that refuses a reply shows its own `throw`.
ValueError unfound(const QString& path) {
    return ValueError(QStringLiteral("Cannot read %1: the reader sent a volume it cannot have found").arg(quoted(path)));
}

// The field `key` of `where`, `fallback` when it is missing; a field of
// another kind is a reply no reader gives.
template <class T> T fieldOf(const QString& path, const json& where, const char* key, T fallback) {
    // A missing key is no error here; the caller's own check judges the fallback, as with "pages",
    // whose fallback 0 fails the `pages < 1` test.
    const auto at = where.find(key);
    if (at == where.end()) return fallback;
    try {
        return at->get<T>();
    } catch (const json::exception&) {
        throw unfound(path);
    }
}

// The type and shape `where` names, of rank `lowest` to `highest`, within
// the size cap.
Layout layoutOf(const QString& path, const json& where, std::size_t lowest, std::size_t highest) {
    const std::optional<DType> dtype = dtypeFromName(fieldOf(path, where, "dtype", std::string()));
    // A missing shape becomes a null json, which the `is_array` test below refuses. The reference
    // keeps the returned temporary alive.
    const json& extents = where.value("shape", json());
    if (!dtype || *dtype == DType::Bool || !extents.is_array() || extents.size() < lowest || extents.size() > highest) throw unfound(path);
    Shape shape;
    for (const json& e : extents) {
        // Extents of 0 are refused as well as negative ones, so an accepted layout holds at least
        // one element.
        if (!e.is_number_integer() || e.get<std::int64_t>() <= 0) throw unfound(path);
        shape.push_back(e.get<std::int64_t>());
    }
    const std::size_t itemSize = dtypeSize(*dtype);
    checkArrayBytes(shape, itemSize, path);
    return {*dtype, shape, static_cast<std::uint64_t>(shapeSize(shape)) * itemSize};
}

}  // namespace

ArrayPtr readStoredAsIs(const QString& path, const json& where, const PartCallback& partRead) {
    const QString name = QString::fromStdString(fieldOf(path, where, "name", std::string()));
    // Built only when thrown, for a range outside the file as well as for a failed open or read.
    const auto damaged = [&] { return HostError(QStringLiteral("Cannot read MAT file %1: variable '%2' is damaged").arg(quoted(path), name)); };
    const Layout layout = layoutOf(path, where, 3, 3);
    const auto offset = fieldOf(path, where, "offset", std::uint64_t{0});
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw damaged();
    // Compared by subtraction because `offset + bytes` could wrap around. The first test keeps the
    // subtraction from going below 0: in a file of 1000 bytes, offset 900 leaves 100, so a volume
    // of 200 bytes is refused.
    if (offset > static_cast<std::uint64_t>(raw.size()) || layout.bytes > static_cast<std::uint64_t>(raw.size()) - offset) throw damaged();
    const Shape& shape = layout.shape;
    const std::int64_t d0 = shape[0];
    ArrayBuilder b(layout.dtype, shape, Buffer::Uninitialized{});
    // The array handed over only borrows the block's memory, with d0 as its last axis.
    const auto handOver = [&](const SlabBlock& block) {
        partRead(*borrowedArray(block.data, layout.dtype, {block.planes, block.rows, d0}), block.firstRow);
    };
    // `handOver` calls `partRead` without testing it, so an empty function takes its place when
    // none was given.
    if (!readColumnMajorFile(raw.handle(), offset, dtypeSize(layout.dtype), d0, shape[1], shape[2], b.raw(),
                             partRead ? std::function<void(const SlabBlock&)>(handOver) : std::function<void(const SlabBlock&)>()))
        throw damaged();
    return std::move(b).finish();
}

ArrayPtr readStoredRuns(const QString& path, const json& where, const ProgressCallback& progress, const PartCallback& partRead) {
    const Layout layout = layoutOf(path, where, 2, 4);
    const json& sent = where.value("runs", json());
    if (!sent.is_array()) throw unfound(path);
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw HostError(QStringLiteral("Cannot read TIFF file %1: %2").arg(quoted(path), raw.errorString()));
    const auto fileSize = static_cast<std::uint64_t>(raw.size());
    // The runs lie in the file, share no byte and hold the stack's bytes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    runs.reserve(sent.size());
    std::uint64_t total = 0;
    for (const json& run : sent) {
        if (!run.is_array() || run.size() != 2 || !run[0].is_number_unsigned() || !run[1].is_number_unsigned()) throw unfound(path);
        const auto offset = run[0].get<std::uint64_t>(), bytes = run[1].get<std::uint64_t>();
        // `total` never exceeds `layout.bytes`, so the last subtraction cannot wrap, and the reads
        // below stay inside the buffer. With 100 bytes expected and 60 counted, a run of 50 is
        // refused because only 40 are left.
        if (bytes == 0 || offset > fileSize || bytes > fileSize - offset || bytes > layout.bytes - total) throw unfound(path);
        total += bytes;
        runs.emplace_back(offset, bytes);
    }
    if (total != layout.bytes) throw unfound(path);
    // Sorted as a copy, since `runs` must keep the order of the stack's bytes for reading. Once
    // sorted, comparing neighbours is enough to find an overlap: (100, 50) and (140, 20) clash
    // because 140 < 150.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> byOffset = runs;
    std::sort(byOffset.begin(), byOffset.end());
    for (std::size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i].first < byOffset[i - 1].first + byOffset[i - 1].second) throw unfound(path);

    // Each page read is told; the pages of a grey stack (N, H, W) go to
    // partRead in runs of whole pages as they arrive, while the next are read.
    const Shape& shape = layout.shape;
    const std::int64_t pages = fieldOf(path, where, "pages", std::int64_t{0});
    // The first test also guards the division. What passes gives a whole page size of at least one
    // byte.
    if (pages < 1 || layout.bytes % static_cast<std::uint64_t>(pages) != 0) throw unfound(path);
    // Pages must match the first axis, so that a run of whole pages has the shape (n, H, W). A
    // single page is not handed over, as there is no next page to read meanwhile.
    const bool handPages = partRead && shape.size() == 3 && pages == shape[0] && pages > 1;
    const std::uint64_t pageBytes = layout.bytes / static_cast<std::uint64_t>(pages);
    ArrayBuilder b(layout.dtype, layout.shape, Buffer::Uninitialized{});
    auto* data = static_cast<std::byte*>(b.raw());
    // Both count bytes from the start of the stack: `done` those read, `handed` those passed on,
    // which end on a page boundary and never exceed `done`.
    std::uint64_t done = 0, handed = 0;
    std::int64_t told = 0;
    // Declared after `b`, so it is destroyed before the buffer its steps borrow from, also when a
    // read below throws.
    OverlappedSteps handOff;
    for (auto [offset, bytes] : runs)
        while (bytes > 0) {
            const std::uint64_t piece = std::min<std::uint64_t>(bytes, kHandBytes);
            if (!readAllAt(raw.handle(), data + done, piece, offset))
                throw HostError(QStringLiteral("Cannot read TIFF file %1: it ends before its image data (was it changed while it was read?)")
                                    .arg(quoted(path)));
            done += piece;
            offset += piece;
            bytes -= piece;
            // Rounded down to whole pages, as pieces need not end on a page. With pages of 3 MiB
            // in one long run, the first 8 MiB hold 6 MiB of whole pages, too few to hand over;
            // after 16 MiB five pages (15 MiB) go at once.
            const std::uint64_t whole = done / pageBytes * pageBytes;
            // The second condition hands over the remainder, however small.
            if (handPages && (whole - handed >= kHandBytes || done == layout.bytes)) {
                const auto count = static_cast<std::int64_t>((whole - handed) / pageBytes);
                // The step reads only bytes before `whole`, while later reads write from `done`
                // onwards, so the two never touch the same bytes.
                handOff.run([&partRead, run = borrowedArray(data + handed, layout.dtype, {count, shape[1], shape[2]})] { partRead(*run, 0); });
                handed = whole;
            }
            // One piece may complete several pages or none, so this catches up page by page; three
            // pages report 33, 66 and 100 percent.
            for (; told < static_cast<std::int64_t>(done / pageBytes); ++told)
                report(progress, static_cast<int>((told + 1) * 100 / pages), QStringLiteral("Reading page %1 of %2").arg(told + 1).arg(pages));
        }
    // The last step still uses the buffer and `partRead`, so it must end before the array leaves
    // this function.
    handOff.finish();
    return std::move(b).finish();
}

}  // namespace qorvex::fileio
