#include "utils/script_catalog_result.h"

#include "qorvex/utils/fileIO.h"
#include "utils/script_worker.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <limits>

#include <sys/uio.h>

using nlohmann::json;
using qorvex::Value;

namespace script_catalog::detail {

namespace {

constexpr std::int64_t kPartBytes = 64 << 20;
constexpr std::int64_t kPieceBytes = 8 << 20;
constexpr std::uint64_t kHugePage = 2 << 20;

// Copies `bytes` from `address` in the loader process into `to`; false with
// errno set when any of them cannot be read.
bool readFrom(pid_t loader, std::uint64_t address, std::byte* to, std::int64_t bytes) {
    while (bytes > 0) {
        const iovec local{to, static_cast<std::size_t>(bytes)};
        const iovec remote{reinterpret_cast<void*>(address), static_cast<std::size_t>(bytes)};
        const ssize_t n = ::process_vm_readv(loader, &local, 1, &remote, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EFAULT;
            return false;
        }
        address += static_cast<std::uint64_t>(n);
        to += n;
        bytes -= n;
    }
    return true;
}

// The array's bytes copied straight out of the loader's memory into host
// memory, the one copy of the hand-over: large arrays in parts on several
// threads, each part in pieces. With `release`, the loader is told of every
// piece taken, and gives its memory back, so that the host array grows into
// memory the loader no longer holds rather than into memory the system must
// first find. The errno of a failed part, 0 when all went well.
int readInParts(const LoaderMemory& loader, std::uint64_t address, std::byte* to, std::int64_t bytes, bool release) {
    if (address > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(bytes)) return EFAULT;
    const auto parts = std::clamp<std::int64_t>(bytes / kPartBytes, 1, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    // Parts and pieces end where a huge page of the loader's memory ends, so
    // that the loader can give back whole huge pages.
    const auto pageEnd = [&](std::int64_t offset) {
        if (offset >= bytes) return bytes;
        const std::uint64_t end = (address + static_cast<std::uint64_t>(offset)) / kHugePage * kHugePage;
        return end > address ? static_cast<std::int64_t>(end - address) : offset;
    };
    std::vector<int> errors(static_cast<std::size_t>(parts), 0);
    std::mutex channel;
    const auto readPart = [&](std::int64_t part) {
        const std::int64_t lo = part == 0 ? 0 : pageEnd(bytes * part / parts);
        const std::int64_t hi = part + 1 == parts ? bytes : pageEnd(bytes * (part + 1) / parts);
        for (std::int64_t piece = lo; piece < hi;) {
            const std::int64_t end = pageEnd(piece + kPieceBytes);
            const std::int64_t next = std::min(end > piece ? end : piece + kPieceBytes, hi);
            const std::int64_t size = next - piece;
            const std::uint64_t from = address + static_cast<std::uint64_t>(piece);
            if (!readFrom(loader.pid, from, to + piece, size)) {
                errors[static_cast<std::size_t>(part)] = errno;
                return;
            }
            if (release && loader.taken) {
                const std::lock_guard lock(channel);
                loader.taken(from, size);
            }
            piece = next;
        }
    };
    {
        std::vector<std::jthread> threads;
        for (std::int64_t i = 1; i < parts; ++i) threads.emplace_back(readPart, i);
        readPart(0);
    }
    const auto failed = std::find_if(errors.begin(), errors.end(), [](int e) { return e != 0; });
    return failed == errors.end() ? 0 : *failed;
}

class Decoder {
public:
    explicit Decoder(const LoaderMemory& loader) : m_cap(qorvex::FileIO::readSizeCap()), m_loader(loader) {}

    Value decode(const json& j, const QString& where) {
        switch (j.type()) {
        case json::value_t::null: return Value();
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) fail(where, QStringLiteral("the integer is out of range"));
            return Value(static_cast<std::int64_t>(u));
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::string: return Value(jsonText(j));
        case json::value_t::array: {
            qorvex::ValueList list;
            for (std::size_t i = 0; i < j.size(); ++i) list.push_back(decode(j[i], QStringLiteral("%1[%2]").arg(where).arg(i)));
            return Value(std::move(list));
        }
        case json::value_t::object: return tagged(j, where);
        default: break;
        }
        fail(where, QStringLiteral("a value the loader process cannot send"));
    }

private:
    [[noreturn]] static void fail(const QString& where, const QString& why) {
        throw qorvex::ValueError(QStringLiteral("%1: %2").arg(where, why));
    }

    Value tagged(const json& j, const QString& where) {
        if (j.size() == 1 && j.contains("dict") && j["dict"].is_array()) {
            qorvex::ValueDict dict;
            for (const json& pair : j["dict"]) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) fail(where, QStringLiteral("a damaged dictionary"));
                const QString key = jsonText(pair[0]);
                dict.insert(key, decode(pair[1], QStringLiteral("%1['%2']").arg(where, key)));
            }
            return Value(std::move(dict));
        }
        if (j.size() == 1 && j.contains("float") && j["float"].is_string()) {
            const std::string f = j["float"].get<std::string>();
            if (f == "nan") return Value(std::nan(""));
            if (f == "inf") return Value(std::numeric_limits<double>::infinity());
            if (f == "-inf") return Value(-std::numeric_limits<double>::infinity());
        }
        if (j.size() == 1 && j.contains("array") && j["array"].is_object()) return Value(array(j["array"], where));
        fail(where, QStringLiteral("a value the loader process cannot send"));
    }

    qorvex::ArrayPtr array(const json& a, const QString& where) {
        const auto dtype = qorvex::dtypeFromName(a.value("dtype", std::string()));
        if (!dtype) fail(where, QStringLiteral("an array of an unknown type"));
        qorvex::Shape shape;
        for (const json& n : a.value("shape", json::array())) {
            if (!n.is_number_integer() || n.get<std::int64_t>() < 0) fail(where, QStringLiteral("an array of a damaged shape"));
            shape.push_back(n.get<std::int64_t>());
        }
        std::int64_t count = 0;
        try {
            count = qorvex::shapeSize(shape);
        } catch (const qorvex::ValueError&) {
            fail(where, QStringLiteral("an array of shape %1 is too big").arg(qorvex::shapeText(shape)));
        }
        const auto itemSize = static_cast<std::int64_t>(qorvex::dtypeSize(*dtype));
        if (count > m_cap / itemSize)
            fail(where, QStringLiteral("an array of shape %1 and type %2 is past the size limit of %3 bytes")
                            .arg(qorvex::shapeText(shape), QString::fromLatin1(qorvex::dtypeName(*dtype)))
                            .arg(m_cap));
        if (count == 0) return qorvex::NdArray::zeros(*dtype, shape);
        const std::int64_t bytes = count * itemSize;
        m_total += bytes;
        if (m_total > m_cap) fail(where, QStringLiteral("the arrays together are past the size limit of %1 bytes").arg(m_cap));
        const json& address = a.value("address", json());
        if (!address.is_number_unsigned()) fail(where, QStringLiteral("an array without the address of its elements"));
        // A zero-filled builder: a fresh mapping whose pages are committed
        // only as the copy writes them, so that memory grows with the data
        // that arrives (never past what the loader holds) and a claim larger
        // than what the loader holds fails before it costs the window much.
        qorvex::ArrayBuilder out(*dtype, shape);
        const bool release = a.value("release", false) == true;
        if (const int error = readInParts(m_loader, address.get<std::uint64_t>(), static_cast<std::byte*>(out.raw()), bytes, release))
            fail(where, QStringLiteral("the array cannot be read from the loader process: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(error))));
        return std::move(out).finish();
    }

    std::int64_t m_cap;
    const LoaderMemory& m_loader;
    std::int64_t m_total = 0;
};

}  // namespace

Value decodeResult(const json& value, const LoaderMemory& loader) {
    return Decoder(loader).decode(value, QStringLiteral("result"));
}

}  // namespace script_catalog::detail
