/*
 * Packs a network's ONNX bytes into a keyed container and unpacks them again. Both directions
 * check the key first and share one XOR routine, since applying the same keystream twice restores
 * the input. The digest in the header covers the plain bytes, so decoding can compare it only
 * after the keystream has been removed. A failed check throws, so a caller never gets a partly
 * decoded model.
 */
#include "model_container.h"

#include "qorvex/core/errors.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

#include <cstring>

namespace strataview {

namespace {

constexpr int kMagicBytes = 8;
// 40 bytes in all, with fields at offsets 0, 8, 12, 16 and 32; the encoder and decoder repeat
// these offsets as literals, so a layout change must touch both.
constexpr int kHeaderBytes = kMagicBytes + 4 + 4 + 16 + 8;

void checkKey(const QString& key) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{4}$"));
    if (!digits.match(key).hasMatch()) throw qorvex::ValueError(QStringLiteral("the model key must be four decimal digits"));
}

// XORs `data` in place with the keystream of `key`.
void applyKeystream(char* data, qint64 size, const QString& key) {
    const QByteArray prefix = key.toLatin1() + ':';
    // The last block may be short: 20 bytes take all 16 pad bytes of block 0 and the first 4 of
    // block 1. Empty data runs no block.
    for (qint64 block = 0; block * 16 < size; ++block) {
        const QByteArray pad = QCryptographicHash::hash(prefix + QByteArray::number(block), QCryptographicHash::Md5);
        const qint64 start = block * 16;
        const qint64 n = std::min<qint64>(16, size - start);
        for (qint64 i = 0; i < n; ++i) data[start + i] = char(data[start + i] ^ pad[int(i)]);
    }
}

}  // namespace

QByteArray encodeModelContainer(const QByteArray& onnx, int inputChannels, const QString& key) {
    checkKey(key);
    if (inputChannels < 1) throw qorvex::ValueError(QStringLiteral("the input channel count must be positive"));
    QByteArray out(kHeaderBytes, '\0');
    std::memcpy(out.data(), MODEL_CONTAINER_MAGIC, kMagicBytes);
    qToLittleEndian<quint32>(MODEL_CONTAINER_VERSION, out.data() + 8);
    qToLittleEndian<quint32>(quint32(inputChannels), out.data() + 12);
    const QByteArray digest = QCryptographicHash::hash(onnx, QCryptographicHash::Md5);
    std::memcpy(out.data() + 16, digest.constData(), 16);
    qToLittleEndian<quint64>(quint64(onnx.size()), out.data() + 32);
    // QByteArray shares its data until written, so the non-const data() call detaches this copy
    // and the caller's bytes stay plain.
    QByteArray body = onnx;
    applyKeystream(body.data(), body.size(), key);
    return out + body;
}

DecodedModel decodeModelContainer(const QByteArray& container, const QString& key) {
    checkKey(key);
    // The size test comes first because the magic comparison and the header reads below use fixed
    // offsets within these 40 bytes.
    if (container.size() < kHeaderBytes || std::memcmp(container.constData(), MODEL_CONTAINER_MAGIC, kMagicBytes) != 0)
        throw qorvex::HostError(QStringLiteral("not a model container"));
    const char* h = container.constData();
    const quint32 version = qFromLittleEndian<quint32>(h + 8);
    if (version != MODEL_CONTAINER_VERSION)
        throw qorvex::HostError(QStringLiteral("unsupported model container version %1").arg(version));
    const quint32 channels = qFromLittleEndian<quint32>(h + 12);
    if (channels < 1 || channels > 64)
        throw qorvex::HostError(QStringLiteral("the model container names %1 input channels").arg(channels));
    const quint64 length = qFromLittleEndian<quint64>(h + 32);
    if (length > quint64(MAX_MODEL_BYTES)) throw qorvex::HostError(QStringLiteral("the model container is too large"));
    // The subtraction cannot go negative after the size check above. A header announcing 100 bytes
    // needs a container of exactly 140.
    if (quint64(container.size() - kHeaderBytes) != length)
        throw qorvex::HostError(QStringLiteral("the model container is truncated or has trailing bytes"));
    DecodedModel model;
    model.onnx = container.mid(kHeaderBytes);
    applyKeystream(model.onnx.data(), model.onnx.size(), key);
    if (QCryptographicHash::hash(model.onnx, QCryptographicHash::Md5) != QByteArray(h + 16, 16))
        throw qorvex::HostError(QStringLiteral("the model cannot be opened (wrong key or corrupt file)"));
    model.inputChannels = int(channels);
    return model;
}

}  // namespace strataview
