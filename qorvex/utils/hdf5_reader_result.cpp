/*
 * Rebuilds a Value from the payload the reader process sent, checking types, shapes and sizes
 * before memory is allocated or mapped for an array. Inline bytes are copied into a new array,
 * while an array in shared memory becomes a view on a mapping that ReceivedMemory makes at first
 * use and keeps by index. What does not add up ends in a ValueError with the reason.
 */
#include "qorvex/utils/hdf5_reader_result.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileIO.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

using nlohmann::json;

namespace qorvex::fileio::reader {

namespace {

[[noreturn]] void fail(const QString& why) { throw ValueError(why); }

Shape shapeOf(const json& j) {
    Shape shape;
    if (!j.is_array()) fail(QStringLiteral("an array without a shape"));
    for (const json& n : j) {
        // An unsigned number past the int64 range turns negative in the conversion and is refused
        // here too.
        if (!n.is_number_integer() || n.get<std::int64_t>() < 0) fail(QStringLiteral("an array of a damaged shape"));
        shape.push_back(n.get<std::int64_t>());
    }
    return shape;
}

}  // namespace

// Closing a descriptor leaves its mapping in place, so arrays decoded from this memory may outlive
// it.
ReceivedMemory::~ReceivedMemory() {
    for (int fd : m_fds) ::close(fd);
}

// Arrays that name the same index share one mapping, which counts once towards the size cap.
std::shared_ptr<const Buffer> ReceivedMemory::mapping(std::size_t index) {
    if (const auto at = m_mapped.find(index); at != m_mapped.end()) return at->second;
    if (index >= m_fds.size()) fail(QStringLiteral("an array in shared memory that was not sent"));
    const int fd = m_fds[index];
    struct stat st {};
    // Without the shrink seal the file could be cut short after its size is read, and touching a
    // page past the new end would raise SIGBUS. A descriptor that does not support seals gives a
    // negative result and is refused as well.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (::fstat(fd, &st) != 0 || seals < 0 || !(seals & F_SEAL_SHRINK)) fail(QStringLiteral("an array in shared memory that may shrink"));
    const std::int64_t cap = FileIO::readSizeCap();
    // Compares with what is left of the cap, so no sum can overflow: with a cap of 100 and 80
    // mapped, a file of 30 is refused because only 20 remain. An empty file is refused because
    // mmap cannot map zero bytes.
    if (st.st_size <= 0 || st.st_size > cap - m_total) fail(QStringLiteral("arrays past the size limit of %1 bytes").arg(cap));
    const auto bytes = static_cast<std::size_t>(st.st_size);
    // The reader placed every page already: mapped all at once, not fault by fault.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) fail(QStringLiteral("an array in shared memory that cannot be mapped (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    ::madvise(p, bytes, MADV_HUGEPAGE);
    m_total += st.st_size;
    // The deleter carries the length munmap needs and runs when the last holder of the owner lets
    // go.
    std::shared_ptr<const void> owner(p, [bytes](const void* q) { ::munmap(const_cast<void*>(q), bytes); });
    auto buffer = std::make_shared<const Buffer>(p, bytes, std::move(owner));
    m_mapped.emplace(index, buffer);
    return buffer;
}

// `total` counts the inline bytes decoded so far and is carried from one array to the next by the
// caller.
ArrayPtr decodeArray(const json& a, ReceivedMemory& memory, std::int64_t& total) {
    if (!a.is_object()) fail(QStringLiteral("a damaged array"));
    const auto dtype = dtypeFromName(a.value("dtype", std::string()));
    if (!dtype) fail(QStringLiteral("an array of an unknown type"));
    const Shape shape = shapeOf(a.value("shape", json()));
    std::int64_t count = 0;
    try {
        count = shapeSize(shape);
    } catch (const ValueError&) {
        fail(QStringLiteral("an array of shape %1 is too big").arg(shapeText(shape)));
    }
    const auto itemSize = static_cast<std::int64_t>(dtypeSize(*dtype));
    const std::int64_t cap = FileIO::readSizeCap();
    // Dividing the cap keeps the check free of overflow: with a cap of 1000 bytes and 8-byte
    // items, 125 elements pass and 126 do not. Past this line count * itemSize fits in 64 bits.
    if (count > cap / itemSize)
        fail(QStringLiteral("an array of shape %1 and type %2 is past the size limit of %3 bytes")
                 .arg(shapeText(shape), QString::fromLatin1(dtypeName(*dtype)))
                 .arg(cap));
    if (a.contains("bytes")) {
        // Arrays in shared memory count where they are mapped.
        if (count * itemSize > cap - total) fail(QStringLiteral("arrays past the size limit of %1 bytes").arg(cap));
        total += count * itemSize;
        const json& bytes = a["bytes"];
        // The length must match exactly, since the copy below takes its size from the payload and
        // the builder was sized from the shape.
        if (!bytes.is_binary() || static_cast<std::int64_t>(bytes.get_binary().size()) != count * itemSize)
            fail(QStringLiteral("an array whose bytes do not match its shape %1").arg(shapeText(shape)));
        ArrayBuilder out(*dtype, shape, Buffer::Uninitialized{});
        if (count > 0) std::memcpy(out.raw(), bytes.get_binary().data(), bytes.get_binary().size());
        return std::move(out).finish();
    }
    // A missing key yields a null json, which fails the type checks below. The references keep the
    // returned temporaries alive to the end of the function.
    const json& index = a.value("memory", json());
    const json& strides = a.value("strides", json());
    const json& offset = a.value("offset", json());
    if (!index.is_number_unsigned() || !strides.is_array() || strides.size() != shape.size() || !offset.is_number_integer())
        fail(QStringLiteral("an array without its elements"));
    std::vector<std::int64_t> steps;
    for (const json& s : strides) {
        if (!s.is_number_integer()) fail(QStringLiteral("an array of damaged strides"));
        // Negative steps are let through here, as the bounds are judged for the whole view at
        // once.
        steps.push_back(s.get<std::int64_t>());
    }
    // Checks that every element lies in the memory.
    return NdArray::fromBuffer(*dtype, shape, std::move(steps), offset.get<std::int64_t>(), memory.mapping(index.get<std::size_t>()));
}

namespace {

// Walks one payload recursively. m_total spans the whole walk, so many small inline arrays nested
// in lists and dictionaries are held to the cap together, not one by one.
class Decoder {
public:
    explicit Decoder(ReceivedMemory& memory) : m_memory(memory) {}

    Value decode(const json& j) {
        switch (j.type()) {
        case json::value_t::null: return Value();
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::number_integer: return Value(j.get<std::int64_t>());
        // The CBOR parser gives non-negative integers as unsigned, so ordinary counts come this
        // way, and those above the int64 maximum have no Value to go into.
        case json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) fail(QStringLiteral("an integer out of range"));
            return Value(static_cast<std::int64_t>(u));
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::string: return Value(QString::fromStdString(j.get<std::string>()));
        case json::value_t::array: {
            ValueList list;
            for (const json& item : j) list.push_back(decode(item));
            return Value(std::move(list));
        }
        // Only the two one-key wrappers that encodeValue writes are accepted; an object of another
        // form leaves the switch and is refused.
        case json::value_t::object:
            if (j.size() == 1 && j.contains("array")) return Value(decodeArray(j["array"], m_memory, m_total));
            if (j.size() == 1 && j.contains("dict") && j["dict"].is_array()) {
                ValueDict dict;
                for (const json& pair : j["dict"]) {
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) fail(QStringLiteral("a damaged dictionary"));
                    dict.insert(QString::fromStdString(pair[0].get<std::string>()), decode(pair[1]));
                }
                return Value(std::move(dict));
            }
            break;
        default: break;
        }
        // Binary data outside an array wrapper ends here too.
        fail(QStringLiteral("a value of an unknown kind"));
    }

private:
    ReceivedMemory& m_memory;
    std::int64_t m_total = 0;
};

}  // namespace

// Each call starts a new count of inline bytes, while the count of mapped bytes stays with
// `memory` across calls.
Value decodeValue(const json& v, ReceivedMemory& memory) { return Decoder(memory).decode(v); }

}  // namespace qorvex::fileio::reader
