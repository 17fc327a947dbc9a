// The public readers of TIFF and DICOM files: every file is read in the
// reader process (hdf5_reader.h), and what comes back is checked against
// what that reader gives before it is used.

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"
#include "qorvex/utils/hdf5_reader.h"

#include <algorithm>
#include <optional>

namespace qorvex {

using namespace fileio;

namespace {

// Pages are handed to a part callback in runs of at least this size.
constexpr std::int64_t kHandBytes = std::int64_t{8} << 20;

// The stack of the reader's value {"image", "info", "pages"}; none when it
// is not one a TIFF read gives.
std::optional<StackImage> stackOf(const Value& v) {
    if (!v.isDict()) return std::nullopt;
    const Value* image = v.asDict().find(QStringLiteral("image"));
    const Value* info = v.asDict().find(QStringLiteral("info"));
    const Value* pages = v.asDict().find(QStringLiteral("pages"));
    if (!image || !image->isArray() || !image->asArray() || !info || !info->isDict() || !pages || !pages->isInt()) return std::nullopt;
    StackImage out{image->asArray(), info->asDict(), pages->asInt()};
    const std::int64_t rank = out.image->ndim();
    if (rank < 2 || rank > 4 || !out.image->isContiguous() || out.image->dtype() == DType::Bool || out.pages < 1 ||
        (out.pages > 1 && out.image->dim(0) != out.pages))
        return std::nullopt;
    return out;
}

}  // namespace

StackImage FileIO::read_stack_image_file(const QString& path, const ProgressCallback& progress_callback, const PartCallback& part_read) {
    requireFile(path);
    // A stack stored as is is read here, its pages handed over as they come.
    bool handed = false;
    const PartCallback handing = part_read ? PartCallback([&](const NdArray& part, std::int64_t firstRow) {
        handed = true;
        part_read(part, firstRow);
    })
                                           : PartCallback();
    std::optional<StackImage> stack = stackOf(readInReaderProcess(path, "tiff", {}, progress_callback, handing));
    if (!stack) throw HostError(QStringLiteral("Cannot read TIFF file %1: the reader sent no image").arg(quoted(path)));
    const NdArray& image = *stack->image;
    const Value* samples = stack->info.find(QStringLiteral("samples_per_pixel"));
    if (part_read && !handed && image.ndim() == 3 && samples && samples->isInt() && samples->asInt() == 1) {
        // A grey stack (N, H, W) the reader decoded, handed over in runs of pages.
        const std::int64_t pageBytes = image.dim(1) * image.dim(2) * static_cast<std::int64_t>(dtypeSize(image.dtype()));
        const std::int64_t run = std::max<std::int64_t>(1, kHandBytes / std::max<std::int64_t>(1, pageBytes));
        for (std::int64_t first = 0; first < image.dim(0); first += run) {
            const std::int64_t count = std::min(run, image.dim(0) - first);
            part_read(*borrowedArray(image.origin<std::byte>() + first * pageBytes, image.dtype(), {count, image.dim(1), image.dim(2)}), 0);
        }
    }
    return std::move(*stack);
}

ArrayPtr FileIO::read_dicom_file(const QString& path, bool as_uint8) {
    requireFile(path);
    const Value v = readInReaderProcess(path, "dicom", {as_uint8 ? QStringLiteral("uint8") : QStringLiteral("raw")});
    if (v.isNull()) return nullptr;
    const ArrayPtr image = v.isArray() ? v.asArray() : nullptr;
    if (!image || image->ndim() < 2 || image->ndim() > 3 || !isInteger(image->dtype()) ||
        (as_uint8 && image->dtype() != DType::UInt8))
        throw HostError(QStringLiteral("Cannot read DICOM file %1: the reader sent no image").arg(quoted(path)));
    return image;
}

}  // namespace qorvex
