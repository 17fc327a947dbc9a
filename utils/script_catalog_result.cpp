#include "utils/script_catalog_result.h"

#include "qorvex/utils/fileIO.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
using qorvex::Value;

namespace script_catalog::detail {

namespace {

constexpr std::int64_t kPartBytes = 64 << 20;

bool readAll(int fd, std::int64_t offset, std::byte* to, std::int64_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, to, static_cast<std::size_t>(bytes), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        offset += n;
        to += n;
        bytes -= n;
    }
    return true;
}

// The block's bytes copied into host memory by the kernel, large arrays in
// parts on several threads. A read-only mapping would spare this copy, but
// a first pass over freshly mapped shared pages costs several times the copy
// (one fault per 4 KiB page), while host arrays sit in huge pages.
bool readInParts(int fd, std::int64_t offset, std::byte* to, std::int64_t bytes) {
    const auto parts = std::clamp<std::int64_t>(bytes / kPartBytes, 1, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    std::vector<char> done(static_cast<std::size_t>(parts), 0);
    {
        std::vector<std::jthread> threads;
        for (std::int64_t i = 1; i < parts; ++i) {
            const std::int64_t lo = bytes * i / parts, hi = bytes * (i + 1) / parts;
            threads.emplace_back([&, i, lo, hi] { done[static_cast<std::size_t>(i)] = readAll(fd, offset + lo, to + lo, hi - lo); });
        }
        done[0] = readAll(fd, offset, to, bytes / parts);
    }
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

class Decoder {
public:
    Decoder(const UniqueFd& block, std::int64_t size) : m_cap(qorvex::FileIO::readSizeCap()) { check(block, size); }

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

    void check(const UniqueFd& block, std::int64_t size) {
        if (!block) return;
        struct stat st {};
        if (::fstat(block.get(), &st) != 0 || size < 0 || st.st_size != size)
            fail(QStringLiteral("result"), QStringLiteral("the shared block is not of the size announced"));
        const int seals = ::fcntl(block.get(), F_GET_SEALS);
        if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE))
            fail(QStringLiteral("result"), QStringLiteral("the shared block is not sealed"));
        m_block = block.get();
        m_size = size;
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
        const json& offsetJson = a.value("offset", json());
        const std::int64_t offset = offsetJson.is_number_integer() ? offsetJson.get<std::int64_t>() : -1;
        if (m_block < 0 || offset < 0 || offset % itemSize != 0 || offset > m_size - bytes)
            fail(where, QStringLiteral("an array outside the shared block"));
        qorvex::ArrayBuilder out(*dtype, shape, qorvex::Buffer::Uninitialized{});
        if (!readInParts(m_block, offset, static_cast<std::byte*>(out.raw()), bytes))
            fail(where, QStringLiteral("the shared block cannot be read"));
        return std::move(out).finish();
    }

    std::int64_t m_cap;
    int m_block = -1;
    std::int64_t m_size = 0;
    std::int64_t m_total = 0;
};

}  // namespace

Value decodeResult(const json& value, const UniqueFd& block, std::int64_t size) {
    return Decoder(block, size).decode(value, QStringLiteral("result"));
}

}  // namespace script_catalog::detail
