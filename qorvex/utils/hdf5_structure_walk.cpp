// The structure walk and the version 1 object header check.

#include "qorvex/utils/hdf5_structure_walk.h"

#include <hdf5.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace qorvex::fileio::hdf5check {

namespace {

// Values of attributes and of non-numeric datasets up to this size are read
// (variable-length strings and references point at further metadata).
constexpr hsize_t kMaxValueBytes = hsize_t{64} << 20;

struct Closer {
    herr_t (*close)(hid_t);
    hid_t id;
    ~Closer() {
        if (id >= 0) close(id);
    }
};

// Version 1 object headers carry no checksum, and libhdf5 trusts the sizes
// inside an attribute message: a name, datatype or dataspace size past the
// message sends it reading beyond the header. This checks, from the file's
// own bytes, that every message of a header lies inside its chunk and every
// attribute message holds the parts it declares.
class HeaderCheck {
public:
    HeaderCheck(int fd, std::uint64_t base) : m_fd(fd), m_base(base) {
        struct stat st {};
        m_fileSize = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    // False when the version 1 header at `addr` is inconsistent (headers of
    // later versions are checksummed and checked by libhdf5).
    bool sound(haddr_t addr) {
        std::vector<unsigned char> prefix;
        if (!read(addr, 16, prefix)) return true;  // libhdf5 refuses what cannot be read
        if (prefix[0] != 1) return true;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks{{addr + 16, le(&prefix[8], 4)}};
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            if (c >= kMaxChunks) return false;
            std::vector<unsigned char> chunk;
            if (!read(chunks[c].first, chunks[c].second, chunk)) return false;
            for (std::size_t at = 0; at + 8 <= chunk.size();) {
                const unsigned type = static_cast<unsigned>(le(&chunk[at], 2));
                const std::size_t size = le(&chunk[at + 2], 2);
                const bool shared = chunk[at + 4] & 0x02;
                const unsigned char* body = &chunk[at + 8];
                at += 8;
                if (size > chunk.size() - at) return false;
                if (type == kContinuation && size >= 16) chunks.emplace_back(le(body, 8), le(body + 8, 8));
                if (type == kAttribute && !shared && !attributeFits(body, size)) return false;
                at += size;
            }
        }
        return true;
    }

private:
    static constexpr unsigned kAttribute = 0x0C, kContinuation = 0x10;
    static constexpr std::size_t kMaxChunks = 4096;
    static constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 24;

    static std::uint64_t le(const unsigned char* p, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes; i-- > 0;) v = v << 8 | p[i];
        return v;
    }
    static std::size_t aligned(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

    // The name (NUL-ended), datatype and dataspace an attribute message
    // declares lie inside its `size` bytes.
    static bool attributeFits(const unsigned char* body, std::size_t size) {
        if (size < 8) return false;
        const unsigned version = body[0];
        const std::size_t name = le(body + 2, 2), type = le(body + 4, 2), space = le(body + 6, 2);
        std::size_t header = 8, parts = 0;
        switch (version) {
        case 1: parts = aligned(name) + aligned(type) + aligned(space); break;
        case 2: parts = name + type + space; break;
        case 3: header = 9, parts = name + type + space; break;
        default: return true;  // libhdf5 refuses versions it does not know
        }
        return name > 0 && header + parts <= size && body[header + name - 1] == '\0';
    }

    bool read(std::uint64_t addr, std::uint64_t bytes, std::vector<unsigned char>& out) const {
        const std::uint64_t at = m_base + addr;
        if (bytes > kMaxChunkBytes || at < m_base || at > m_fileSize || bytes > m_fileSize - at) return false;
        out.resize(static_cast<std::size_t>(bytes));
        return ::pread(m_fd, out.data(), out.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(out.size());
    }

    int m_fd;
    std::uint64_t m_base;
    std::uint64_t m_fileSize = 0;
};

// The whole walk: every object reachable from the root group through hard
// links or object references, with its header, attributes and their values,
// and for datasets their type, extents, creation properties, chunk index and
// small non-numeric values.
class StructureWalk {
public:
    explicit StructureWalk(HeaderCheck& headers) : m_headers(headers) {}

    // The address of the first damaged object header met; none so far.
    std::optional<haddr_t> damagedHeader() const { return m_damaged; }

    void object(hid_t obj) {
        H5O_info_t info;
        if (m_damaged || H5Oget_info2(obj, &info, H5O_INFO_BASIC) < 0 || !m_seen.insert(info.addr).second) return;
        if (!m_headers.sound(info.addr)) {
            m_damaged = info.addr;
            return;
        }
        H5Oget_info2(obj, &info, H5O_INFO_ALL);
        hsize_t at = 0;
        H5Aiterate2(obj, H5_INDEX_NAME, H5_ITER_INC, &at, &StructureWalk::attribute, this);
        if (info.type == H5O_TYPE_GROUP) {
            H5G_info_t ginfo;
            H5Gget_info(obj, &ginfo);
            hsize_t index = 0;
            H5Literate(obj, H5_INDEX_NAME, H5_ITER_INC, &index, &StructureWalk::link, this);
        } else if (info.type == H5O_TYPE_DATASET) {
            dataset(obj);
        }
    }

private:
    static herr_t link(hid_t group, const char* name, const H5L_info_t* info, void* self) {
        if (info->type != H5L_TYPE_HARD) return 0;  // soft and external links are not followed by the readers
        const Closer child{H5Oclose, H5Oopen(group, name, H5P_DEFAULT)};
        if (child.id >= 0) static_cast<StructureWalk*>(self)->object(child.id);
        return 0;
    }

    static herr_t attribute(hid_t obj, const char* name, const H5A_info_t*, void* self) {
        const Closer attr{H5Aclose, H5Aopen(obj, name, H5P_DEFAULT)};
        if (attr.id < 0) return 0;
        H5Aget_storage_size(attr.id);
        const Closer type{H5Tclose, H5Aget_type(attr.id)};
        const Closer space{H5Sclose, H5Aget_space(attr.id)};
        if (type.id >= 0 && space.id >= 0)
            static_cast<StructureWalk*>(self)->value(obj, type.id, space.id, [&](hid_t memType, void* buf) { return H5Aread(attr.id, memType, buf); });
        return 0;
    }

    void dataset(hid_t ds) {
        const Closer type{H5Tclose, H5Dget_type(ds)};
        const Closer space{H5Sclose, H5Dget_space(ds)};
        const Closer plist{H5Pclose, H5Dget_create_plist(ds)};
        if (plist.id >= 0) {
            hsize_t chunk[H5S_MAX_RANK];
            H5Pget_chunk(plist.id, H5S_MAX_RANK, chunk);
            const int filters = H5Pget_nfilters(plist.id);
            for (int i = 0; i < filters; ++i) {
                unsigned flags = 0, config = 0;
                std::size_t nValues = 8;
                unsigned values[8];
                char filterName[64];
                H5Pget_filter2(plist.id, static_cast<unsigned>(i), &flags, &nValues, values, sizeof filterName, filterName, &config);
            }
        }
        H5Dget_storage_size(ds);  // walks the whole chunk index
        if (type.id < 0 || space.id < 0) return;
        const H5T_class_t cls = H5Tget_class(type.id);
        if (cls == H5T_INTEGER || cls == H5T_FLOAT) return;  // plain numbers: nothing in them points anywhere
        value(ds, type.id, space.id, [&](hid_t memType, void* buf) { return H5Dread(ds, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf); });
    }

    // Reads a value of file type `type` and extents `space` through
    // read(memType, buffer); follows object references in it.
    template <class Read> void value(hid_t owner, hid_t type, hid_t space, Read&& read) {
        const hssize_t n = H5Sget_simple_extent_npoints(space);
        const Closer mem{H5Tclose, H5Tget_native_type(type, H5T_DIR_ASCEND)};
        if (n <= 0 || mem.id < 0) return;
        const std::size_t size = H5Tget_size(mem.id);
        if (size == 0 || static_cast<hsize_t>(n) > kMaxValueBytes / size) return;
        std::vector<unsigned char> buf(static_cast<std::size_t>(n) * size);
        if (read(mem.id, buf.data()) < 0) return;
        if (H5Tequal(mem.id, H5T_STD_REF_OBJ) > 0) {
            for (hssize_t i = 0; i < n; ++i) {
                const Closer target{H5Oclose, H5Rdereference2(owner, H5P_DEFAULT, H5R_OBJECT, buf.data() + static_cast<std::size_t>(i) * size)};
                if (target.id >= 0) object(target.id);
            }
        }
        if (H5Tdetect_class(mem.id, H5T_VLEN) > 0 || H5Tis_variable_str(mem.id) > 0) H5Dvlen_reclaim(mem.id, space, H5P_DEFAULT, buf.data());
    }

    HeaderCheck& m_headers;
    std::set<haddr_t> m_seen;
    std::optional<haddr_t> m_damaged;
};

}  // namespace

std::optional<std::uint64_t> walkStructure(hid_t file, int fd) {
    hsize_t base = 0;
    const Closer fcpl{H5Pclose, H5Fget_create_plist(file)};
    if (fcpl.id >= 0) H5Pget_userblock(fcpl.id, &base);
    HeaderCheck headers(fd, base);
    StructureWalk walk(headers);
    const Closer root{H5Oclose, H5Oopen(file, "/", H5P_DEFAULT)};
    if (root.id >= 0) walk.object(root.id);
    if (const auto addr = walk.damagedHeader()) return base + *addr;
    return std::nullopt;
}

}  // namespace qorvex::fileio::hdf5check
