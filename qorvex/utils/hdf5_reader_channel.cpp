/*
 * Turns a Value into a CBOR payload and writes it to the reader's socket as one frame. The encoder
 * calls itself through lists and dictionaries, and asks its `memory` callback for an index
 * whenever an array's buffer lies in a memfd. The descriptors themselves go only through
 * sendFrame, so the caller must pass along those its callback has numbered.
 */
#include "qorvex/utils/hdf5_reader_channel.h"

#include "qorvex/core/ndarray.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

using nlohmann::json;

namespace qorvex::fileio::reader {

namespace {

using Memory = std::function<std::size_t(int memfd)>;

json encodeArray(const ArrayPtr& a, const Memory& memory) {
    json out = {{"dtype", dtypeName(a->dtype())}, {"shape", a->shape()}};
    // Views in shared memory go as they are; others are made contiguous
    // (in shared memory when they are large).
    const ArrayPtr c = a->buffer()->sharedMemory() >= 0 || a->isContiguous() ? a : a->copy();
    // A view goes as strides and offset into its whole memfd, so nothing is copied even when it is
    // not contiguous.
    if (const int fd = c->buffer()->sharedMemory(); fd >= 0) {
        out["strides"] = c->strides();
        out["offset"] = c->offset();
        out["memory"] = memory(fd);
        return out;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c->origin<std::byte>());
    out["bytes"] = json::binary(std::vector<std::uint8_t>(bytes, bytes + static_cast<std::size_t>(c->size()) * dtypeSize(c->dtype())));
    return out;
}

}  // namespace

json encodeValue(const Value& v, const Memory& memory) {
    switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.asBool();
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Double: return v.asDouble();
    case Value::Kind::Text: return v.asText().toStdString();
    case Value::Kind::Array:
        // A null array pointer arrives as a plain null, the same as a Null value.
        if (!v.asArray()) return nullptr;
        return {{"array", encodeArray(v.asArray(), memory)}};
    case Value::Kind::List: {
        json list = json::array();
        for (const Value& item : v.asList()) list.push_back(encodeValue(item, memory));
        return list;
    }
    case Value::Kind::Dict: {
        // Pairs in a list keep the dictionary's order, where a json object would sort its keys.
        json pairs = json::array();
        const ValueDict& d = v.asDict();
        for (int i = 0; i < d.size(); ++i) pairs.push_back(json::array({d.keyAt(i).toStdString(), encodeValue(d.valueAt(i), memory)}));
        return {{"dict", std::move(pairs)}};
    }
    }
    return nullptr;
}

// The caller keeps `descriptors` within kDescriptorsPerFrame, as nothing here splits them.
// MSG_NOSIGNAL makes a closed peer a false return rather than a SIGPIPE.
bool sendFrame(int fd, Frame frame, const json& payload, const std::vector<int>& descriptors) {
    const std::vector<std::uint8_t> body = json::to_cbor(payload);
    const Header header{frame, static_cast<std::uint32_t>(descriptors.size()), body.size()};
    iovec parts[2] = {{const_cast<Header*>(&header), sizeof header}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
    }
    std::size_t left = sizeof header + body.size();
    while (left > 0) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        // An interrupted call has sent nothing, so it is repeated with the descriptors still
        // attached.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        left -= static_cast<std::size_t>(n);
        // The rest goes without the descriptors.
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        auto done = static_cast<std::size_t>(n);
        // Moves the parts past what was taken. With a 16-byte header and a 100-byte body, a send
        // of 50 uses up the header, steps to the body and advances it by 34, leaving 66 for the
        // next call.
        while (done > 0) {
            const std::size_t step = std::min(done, message.msg_iov->iov_len);
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
            done -= step;
            if (message.msg_iov->iov_len == 0 && message.msg_iovlen > 1) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

}  // namespace qorvex::fileio::reader
