/*
 * Writes the phantom as headed binary files: one per volume and one for the boundaries. Volumes go
 * through writeVolume, which picks the type code and reorders the axes, and writeFile, which saves
 * the bytes. The boundary file is assembled record by record in write_phantom_raw_files. Both
 * kinds share the same 32-byte header layout.
 */
#include "phantom.h"

#include "qorvex/core/errors.h"

#include <QDir>
#include <QSaveFile>

#include <bit>
#include <cstring>

namespace strataview::phantom {

using namespace qorvex;

namespace {

// Integers and sample data are copied straight from memory, so a big-endian build would write
// reversed bytes.
static_assert(std::endian::native == std::endian::little, "the raw formats are little-endian");

void putU32(QByteArray& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// 8 bytes of magic and six 32-bit words make 32. The array type char[9] accepts only an
// 8-character literal plus its terminator.
QByteArray header(const char (&magic)[9], std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    QByteArray h(magic, 8);
    putU32(h, 1);  // version
    putU32(h, a);
    putU32(h, b);
    putU32(h, c);
    putU32(h, d);
    putU32(h, 0);
    return h;
}

void writeFile(const QString& path, const QByteArray& head, const NdArray& body) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw HostError(QStringLiteral("cannot write '%1': %2").arg(path, file.errorString()));
    file.write(head);
    // The raw write needs the elements packed in order, which a transposed array need not be. The
    // offset counts elements, hence the multiplication by itemSize.
    const auto data = body.contiguous();
    file.write(reinterpret_cast<const char*>(data->buffer()->data()) + data->offset() * data->itemSize(),
               static_cast<qint64>(data->size() * static_cast<std::int64_t>(data->itemSize())));
    // QSaveFile remembers a failed write and makes commit fail, so this check covers the writes
    // above; the target is replaced only on success.
    if (!file.commit()) throw HostError(QStringLiteral("cannot write '%1': %2").arg(path, file.errorString()));
}

void writeVolume(const QString& path, const NdArray& volume) {
    std::uint32_t code = 0;
    switch (volume.dtype()) {
    case DType::UInt8: code = 1; break;
    case DType::UInt16: code = 2; break;
    case DType::Float32: code = 3; break;
    default: throw ValueError(QStringLiteral("raw volumes hold uint8, uint16 or float32"));
    }
    // The sizes stay in frames, rows, A-scans order although the body is stored transposed. A 32 x
    // 384 x 256 uint16 volume takes 32 + 6291456 bytes.
    const auto h = header("SVRAWVOL", code, static_cast<std::uint32_t>(volume.dim(0)), static_cast<std::uint32_t>(volume.dim(1)),
                          static_cast<std::uint32_t>(volume.dim(2)));
    // Frame by frame, A-scan by A-scan, each A-scan's depth profile in order.
    writeFile(path, h, *volume.transpose({0, 2, 1}));
}

}  // namespace

PhantomRawFiles write_phantom_raw_files(const Phantom& p, const QString& folder, const QString& stem) {
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder)) throw HostError(QStringLiteral("cannot create the folder '%1'").arg(folder));
    PhantomRawFiles files;
    files.oct = dir.filePath(stem + QStringLiteral(".img"));
    writeVolume(files.oct, *p.oct);
    if (p.octa) {
        files.octa = dir.filePath(stem + QStringLiteral("_octa.img"));
        writeVolume(files.octa, *p.octa);
    }
    files.seg = dir.filePath(stem + QStringLiteral(".seg"));
    // The header states one shape for all the boundaries, so there must be at least one curve and
    // the rest must match it.
    const auto& first = *p.curves->curves.front().second;
    const std::int64_t rows = p.curves->volume_size ? (*p.curves->volume_size)[1] : p.oct->dim(1);
    QByteArray head = header("SVRAWSEG", static_cast<std::uint32_t>(p.curves->curves.size()), static_cast<std::uint32_t>(first.dim(0)),
                             static_cast<std::uint32_t>(first.dim(1)), static_cast<std::uint32_t>(rows));
    QSaveFile file(files.seg);
    if (!file.open(QIODevice::WriteOnly)) throw HostError(QStringLiteral("cannot write '%1': %2").arg(files.seg, file.errorString()));
    file.write(head);
    for (const auto& [name, curve] : p.curves->curves) {
        // Names are cut or zero-padded to exactly 16 bytes; one of 16 characters has no
        // terminator. With 32 frames and 256 A-scans each record takes 16 + 65536 bytes.
        QByteArray label = name.toLatin1().left(16);
        label.append(QByteArray(16 - label.size(), '\0'));
        file.write(label);
        const auto values = curve->astype(DType::Float64);
        file.write(reinterpret_cast<const char*>(values->buffer()->data()), static_cast<qint64>(values->size() * 8));
    }
    if (!file.commit()) throw HostError(QStringLiteral("cannot write '%1': %2").arg(files.seg, file.errorString()));
    return files;
}

}  // namespace strataview::phantom
