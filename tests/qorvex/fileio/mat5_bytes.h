/*
 * Builds MAT v5 elements as byte strings and steps through the elements of a whole file. A
 * hand-built element opens with two 32-bit words, type and byte count, copied in the host's byte
 * order, so the output agrees with the header's little-endian mark on a little-endian machine.
 */
#pragma once
// Bytes of MAT v5 files for tests that build or damage them by hand.

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// Offsets of the top-level elements (tags) of a v5 file.
inline std::vector<qsizetype> elements(const QByteArray& bytes) {
    std::vector<qsizetype> out;
    // 128 is the header's length: 116 bytes of text, 8 zero bytes, then 4 for version and
    // byte-order mark.
    for (qsizetype at = 128; at + 8 <= bytes.size();) {
        out.push_back(at);
        std::uint32_t type = 0, n = 0;
        std::memcpy(&type, bytes.constData() + at, 4);
        std::memcpy(&n, bytes.constData() + at + 4, 4);
        // Compressed elements (type 15) are not padded; others are rounded up to 8 bytes, so a
        // count of 13 moves on by 8 + 16 = 24.
        at += 8 + (type == 15 ? n : (n + 7) / 8 * 8);
    }
    return out;
}

// Byte string helpers for hand-built elements.
inline QByteArray u32s(std::initializer_list<std::uint32_t> words) {
    QByteArray b;
    for (auto w : words) b.append(reinterpret_cast<const char*>(&w), 4);
    return b;
}
inline QByteArray padded(QByteArray b) {
    while (b.size() % 8) b.append('\0');
    return b;
}
// A miMATRIX element: class, flags, dimensions, name, then the real part
// stored as `type` holding `data`.
inline QByteArray matrixElement(std::uint32_t cls, std::uint32_t flags, std::vector<std::int32_t> dims, const QByteArray& name,
                         std::uint32_t type, const QByteArray& data) {
    QByteArray body = u32s({6, 8, cls | (flags << 8), 0});
    body += u32s({5, static_cast<std::uint32_t>(dims.size() * 4)});
    QByteArray d;
    for (auto x : dims) d.append(reinterpret_cast<const char*>(&x), 4);
    // The tag's count leaves out the padding: three dimensions declare 12 bytes but take up 16.
    body += padded(d);
    body += u32s({1, static_cast<std::uint32_t>(name.size())}) + padded(name);
    body += u32s({type, static_cast<std::uint32_t>(data.size())}) + padded(data);
    return u32s({14, static_cast<std::uint32_t>(body.size())}) + body;
}
inline QByteArray header() {
    QByteArray h = QByteArray("MATLAB 5.0 MAT-file, hand-built").leftJustified(116, ' ');
    h += QByteArray(8, '\0');
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    h += QByteArray("\x00\x01IM", 4);
    return h;
}
inline QByteArray compressedElement(const QByteArray& element) {
    uLongf n = compressBound(static_cast<uLong>(element.size()));
    QByteArray z(static_cast<qsizetype>(n), '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(element.constData()), static_cast<uLong>(element.size()));
    // compress has replaced the bound in n by the length it really wrote.
    z.truncate(static_cast<qsizetype>(n));
    return u32s({15, static_cast<std::uint32_t>(z.size())}) + z;
}
inline QByteArray inflate(const QByteArray& z, qsizetype size) {
    QByteArray out(size, '\0');
    uLongf n = static_cast<uLongf>(size);
    // z must be the bare zlib stream, without the 8-byte tag that compressedElement puts before
    // it.
    uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.constData()), static_cast<uLong>(z.size()));
    out.truncate(static_cast<qsizetype>(n));
    return out;
}
