#pragma once
// The messages of the version 2 object headers of an HDF5 file (those with
// checksums), found in its bytes, for tests that damage one message and
// recompute the checksum of the block that holds it, as a tool would that
// writes a lie the library has no means to notice.

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <vector>

namespace hdf5_bytes {

// HDF5's metadata checksum (Bob Jenkins' lookup3 hashlittle, seed 0).
inline std::uint32_t checksum(const std::uint8_t* k, std::size_t length) {
    auto rot = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    std::uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(length);
    auto word = [&k](std::size_t at) {
        return std::uint32_t(k[at]) | std::uint32_t(k[at + 1]) << 8 | std::uint32_t(k[at + 2]) << 16 | std::uint32_t(k[at + 3]) << 24;
    };
    while (length > 12) {
        a += word(0), b += word(4), c += word(8);
        a -= c, a ^= rot(c, 4), c += b;
        b -= a, b ^= rot(a, 6), a += c;
        c -= b, c ^= rot(b, 8), b += a;
        a -= c, a ^= rot(c, 16), c += b;
        b -= a, b ^= rot(a, 19), a += c;
        c -= b, c ^= rot(b, 4), b += a;
        length -= 12;
        k += 12;
    }
    if (length == 0) return c;
    std::uint8_t tail[12] = {};
    std::memcpy(tail, k, length);
    a += (std::uint32_t(tail[0]) | std::uint32_t(tail[1]) << 8 | std::uint32_t(tail[2]) << 16 | std::uint32_t(tail[3]) << 24);
    b += std::uint32_t(tail[4]) | std::uint32_t(tail[5]) << 8 | std::uint32_t(tail[6]) << 16 | std::uint32_t(tail[7]) << 24;
    c += std::uint32_t(tail[8]) | std::uint32_t(tail[9]) << 8 | std::uint32_t(tail[10]) << 16 | std::uint32_t(tail[11]) << 24;
    c ^= b, c -= rot(b, 14);
    a ^= c, a -= rot(c, 11);
    b ^= a, b -= rot(a, 25);
    c ^= b, c -= rot(b, 16);
    a ^= c, a -= rot(c, 4);
    b ^= a, b -= rot(a, 14);
    c ^= b, c -= rot(b, 24);
    return c;
}

enum MessageType {
    Dataspace = 0x01, LinkInfo = 0x02, Link = 0x06, FilterPipeline = 0x0B, Attribute = 0x0C, Continuation = 0x10, AttributeInfo = 0x15,
    BTreeNode = 0x100  // not a message: a version 2 B-tree header or leaf
};

struct Message {
    int type;
    qsizetype data;   // offset of its data in the file
    qsizetype size;   // of its data
    qsizetype header; // where its object header begins ("OHDR")
    qsizetype block;  // where the block that holds it begins ("OHDR" or "OCHK")
    qsizetype sum;    // where that block's checksum lies
    bool continued;   // in a continuation block
};

inline std::uint64_t little(const QByteArray& b, qsizetype at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// The messages of the block [from, sum) of one object header.
inline void blockMessages(const QByteArray& b, qsizetype header, qsizetype block, qsizetype from, qsizetype sum, bool creationOrder,
                          bool continued, std::vector<Message>& out) {
    const qsizetype head = creationOrder ? 6 : 4;
    for (qsizetype at = from; at + head <= sum;) {
        const int type = static_cast<std::uint8_t>(b[at]);
        const auto size = static_cast<qsizetype>(little(b, at + 1, 2));
        if (at + head + size > sum) break;
        out.push_back({type, at + head, size, header, block, sum, continued});
        if (type == Continuation && size >= 16) {
            const auto where = static_cast<qsizetype>(little(b, at + head, 8));
            const auto length = static_cast<qsizetype>(little(b, at + head + 8, 8));
            if (where > 0 && length > 8 && where + length <= b.size() && b.mid(where, 4) == "OCHK")
                blockMessages(b, header, where, where + 4, where + length - 4, creationOrder, true, out);
        }
        at += head + size;
    }
}

// Every message of every version 2 object header in the file.
inline std::vector<Message> messages(const QByteArray& b) {
    std::vector<Message> out;
    for (qsizetype at = b.indexOf("OHDR"); at >= 0; at = b.indexOf("OHDR", at + 4)) {
        if (at + 6 > b.size() || b[at + 4] != 2) continue;
        const int flags = static_cast<std::uint8_t>(b[at + 5]);
        qsizetype p = at + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const int width = 1 << (flags & 3);
        if (p + width > b.size()) continue;
        const auto size = static_cast<qsizetype>(little(b, p, width));
        p += width;
        if (p + size + 4 > b.size()) continue;
        blockMessages(b, at, at, p, p + size, (flags & 0x04) != 0, false, out);
    }
    return out;
}

// The version 2 B-tree headers of the file ("BTHD") and the leaves they
// hold as their root ("BTLF"), each as a BTreeNode whose data is the node
// after its signature, version and type, up to its checksum.
inline std::vector<Message> btreeNodes(const QByteArray& b) {
    std::vector<Message> out;
    for (qsizetype at = b.indexOf("BTHD"); at >= 0; at = b.indexOf("BTHD", at + 4)) {
        if (at + 38 > b.size() || b[at + 4] != 0 ||
            checksum(reinterpret_cast<const std::uint8_t*>(b.constData() + at), 34) != little(b, at + 34, 4))
            continue;
        out.push_back({BTreeNode, at + 6, 28, at, at, at + 34, false});
        const auto recordSize = static_cast<qsizetype>(little(b, at + 10, 2));
        const auto depth = little(b, at + 12, 2);
        const auto leaf = static_cast<qsizetype>(little(b, at + 16, 8));
        const auto records = static_cast<qsizetype>(little(b, at + 24, 2));
        const qsizetype sum = leaf + 6 + records * recordSize;
        if (depth == 0 && leaf > 0 && sum + 4 <= b.size() && b.mid(leaf, 4) == "BTLF") out.push_back({BTreeNode, leaf + 6, sum - leaf - 6, leaf, leaf, sum, false});
    }
    return out;
}

// Writes the checksum of the block that holds `m` anew.
inline void resum(QByteArray& b, const Message& m) {
    const std::uint32_t sum = checksum(reinterpret_cast<const std::uint8_t*>(b.constData() + m.block), static_cast<std::size_t>(m.sum - m.block));
    for (int i = 0; i < 4; ++i) b[m.sum + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
}

}  // namespace hdf5_bytes
