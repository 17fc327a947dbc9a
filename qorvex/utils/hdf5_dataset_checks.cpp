#include "qorvex/utils/hdf5_dataset_checks.h"

#include <hdf5.h>

namespace qorvex::fileio {

namespace {

static_assert(sizeof(hid_t) == sizeof(H5Id));

struct Closer {
    herr_t (*close)(hid_t);
    hid_t id;
    ~Closer() {
        if (id >= 0) close(id);
    }
};

// One lookup in the chunk index per chunk: past this many the dataset is
// refused rather than searched.
constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 22;

// The IEEE 754 layouts of the floating-point element types the readers take.
struct IeeeLayout {
    std::size_t size, signAt, exponentAt, exponentBits, mantissaBits, bias;
};
constexpr IeeeLayout kIeee[] = {{4, 31, 23, 8, 23, 127}, {8, 63, 52, 11, 52, 1023}};

bool isIeee(hid_t type, std::size_t size, std::size_t precision, int offset) {
    std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
    if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0) return false;
    for (const IeeeLayout& l : kIeee)
        if (l.size == size && precision == 8 * size && offset == 0 && spos == l.signAt && epos == l.exponentAt &&
            esize == l.exponentBits && mpos == 0 && msize == l.mantissaBits && H5Tget_ebias(type) == l.bias &&
            H5Tget_norm(type) == H5T_NORM_IMPLIED)
            return true;
    return false;
}

// libhdf5 1.10 finds a chunk's filter mask only by walking its whole index:
// the masks are looked at for datasets of up to this many chunks.
constexpr std::uint64_t kMaxMaskLookups = 1024;

// The filters of a chunk pipeline that the chunks' stored sizes depend on,
// as bits of a chunk's filter mask (a set bit: the filter was skipped).
struct Pipeline {
    bool any = false;
    unsigned deflate = 0, fletcher32 = 0;
};

std::optional<QString> pipelineProblem(hid_t plist, std::size_t itemSize, Pipeline& out) {
    const int filters = H5Pget_nfilters(plist);
    if (filters < 0) return QStringLiteral("has unreadable storage properties");
    out.any = filters > 0;
    unsigned seen = 0;
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0, config = 0;
        std::size_t nValues = 4;
        unsigned values[4] = {};
        char name[64];
        const H5Z_filter_t f = H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &nValues, values, sizeof name, name, &config);
        const unsigned bit = 1u << i;
        switch (f) {
        case H5Z_FILTER_SHUFFLE:
            if (nValues > 0 && values[0] != itemSize) return QStringLiteral("has a shuffle filter for elements of another size");
            break;
        case H5Z_FILTER_DEFLATE: out.deflate = bit; break;
        case H5Z_FILTER_FLETCHER32: out.fletcher32 = bit; break;
        default: return QStringLiteral("has an unsupported filter (%1) on its chunks").arg(f);
        }
        const unsigned kind = 1u << f;
        if (seen & kind) return QStringLiteral("has the filter %1 twice on its chunks").arg(f);
        seen |= kind;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> numberTypeProblem(H5Id type) {
    const H5T_class_t cls = H5Tget_class(type);
    if (cls != H5T_INTEGER && cls != H5T_FLOAT) return std::nullopt;
    const std::size_t size = H5Tget_size(type);
    const std::size_t precision = H5Tget_precision(type);
    const int offset = H5Tget_offset(type);
    const H5T_order_t order = H5Tget_order(type);
    const bool fits = size > 0 && size <= 16 && precision > 0 && offset >= 0 && static_cast<std::size_t>(offset) + precision <= 8 * size &&
                      (order == H5T_ORDER_LE || order == H5T_ORDER_BE);
    if (!fits) return QStringLiteral("has an element type whose bits do not fit its %1 bytes").arg(size);
    if (cls == H5T_INTEGER) {
        const H5T_sign_t sign = H5Tget_sign(type);
        if (sign != H5T_SGN_NONE && sign != H5T_SGN_2) return QStringLiteral("has an integer type of unknown sign");
        return std::nullopt;
    }
    if (!isIeee(type, size, precision, offset)) return QStringLiteral("has a floating-point element type other than IEEE 754's");
    return std::nullopt;
}

std::optional<QString> chunkProblem(H5Id ds, const std::vector<std::int64_t>& dims, std::size_t itemSize) {
    const Closer plist{H5Pclose, H5Dget_create_plist(ds)};
    if (plist.id < 0) return QStringLiteral("has unreadable storage properties");
    if (H5Pget_layout(plist.id) != H5D_CHUNKED) return std::nullopt;
    const std::size_t rank = dims.size();
    hsize_t chunk[H5S_MAX_RANK] = {};
    if (rank == 0 || rank > H5S_MAX_RANK || H5Pget_chunk(plist.id, H5S_MAX_RANK, chunk) != static_cast<int>(rank))
        return QStringLiteral("has chunks that do not match its extents");
    Pipeline pipeline;
    if (auto why = pipelineProblem(plist.id, itemSize, pipeline)) return why;

    std::uint64_t chunkBytes = itemSize, count = 1;
    std::vector<std::uint64_t> across(rank);
    for (std::size_t k = 0; k < rank; ++k) {
        if (dims[k] < 0 || chunk[k] == 0 || chunk[k] > kMaxChunkBytes / chunkBytes) return QStringLiteral("has chunks of unusable size");
        chunkBytes *= chunk[k];
        across[k] = (static_cast<std::uint64_t>(dims[k]) + chunk[k] - 1) / chunk[k];
        if (across[k] == 0) return std::nullopt;  // no elements, no chunks
        if (across[k] > kMaxChunks / count) return QStringLiteral("has too many chunks");
        count *= across[k];
    }
    // Each chunk the extents need is looked up as a read looks it up: a
    // chunk the index lost or placed elsewhere is missing (the lookup fails
    // or finds nothing), however many others the index holds.
    const bool masks = pipeline.any && count <= kMaxMaskLookups;
    std::uint64_t missing = 0;
    std::vector<hsize_t> offset(rank);
    for (std::uint64_t index = 0; index < count; ++index) {
        for (std::size_t k = rank, rest = index; k-- > 0; rest /= across[k]) offset[k] = (rest % across[k]) * chunk[k];
        hsize_t size = 0;
        if (H5Dget_chunk_storage_size(ds, offset.data(), &size) < 0 || size == 0) {
            ++missing;
            continue;
        }
        // The mask comes from a walk of the index, which finds chunks the
        // lookup (and a read) may not: the lookup alone says what is there.
        unsigned mask = 0;  // filters skipped, where looked at
        haddr_t at = HADDR_UNDEF;
        hsize_t walked = 0;
        if (masks && (H5Dget_chunk_info_by_coord(ds, offset.data(), &mask, &at, &walked) < 0 || at == HADDR_UNDEF || walked != size))
            return QStringLiteral("has a damaged chunk index");
        // A chunk whose filters were skipped is stored as it is; HDF5 takes
        // a chunk deflate skipped as whole, whatever its stored size.
        const std::uint64_t checksum = pipeline.fletcher32 & ~mask ? 4 : 0;
        const bool holds = pipeline.deflate & ~mask ? size >= (chunkBytes + kMaxFilterRatio - 1) / kMaxFilterRatio &&
                                                          size <= checksum + largestStoredChunk(chunkBytes)
                                                    : size == chunkBytes || size == chunkBytes + checksum;
        if (!holds)
            return QStringLiteral("has a chunk of %1 stored bytes, which cannot hold its %2 bytes of data").arg(size).arg(chunkBytes);
    }
    // A writer that declared its own fill value meant it for the chunks it
    // did not write (h5py's fillvalue); HDF5's default fill makes up zeros.
    H5D_fill_value_t fill = H5D_FILL_VALUE_ERROR;
    if (missing > 0 && (H5Pfill_value_defined(plist.id, &fill) < 0 || fill != H5D_FILL_VALUE_USER_DEFINED))
        return QStringLiteral("is missing %1 of its %2 chunks").arg(missing).arg(count);
    // Without filters a lookup reports every chunk at its full size and a
    // read takes that many bytes, whatever the index stored: the sizes it
    // stored must add up to whole chunks.
    if (!pipeline.any && H5Dget_storage_size(ds) != count * chunkBytes)
        return QStringLiteral("has chunks whose stored sizes cannot hold their %1 bytes of data each").arg(chunkBytes);
    return std::nullopt;
}

std::optional<QString> datasetProblem(H5Id ds, const std::vector<std::int64_t>& dims, std::size_t itemSize) {
    const Closer type{H5Tclose, H5Dget_type(ds)};
    if (type.id < 0) return QStringLiteral("has an unreadable element type");
    if (auto why = numberTypeProblem(type.id)) return why;
    return chunkProblem(ds, dims, itemSize);
}

}  // namespace qorvex::fileio
