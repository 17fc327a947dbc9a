#pragma once
// The model container (.enc): the network's ONNX bytes behind a small header,
// obfuscated with a keystream derived from a four-digit key. Decoding happens
// in memory only.
//
//   8 bytes  magic "SVMODEL1"
//   u32 LE   format version (1)
//   u32 LE   input channels of the network
//   16 bytes MD5 of the plain ONNX bytes
//   u64 LE   length of the ONNX bytes
//   ...      the ONNX bytes XOR the keystream: block i (16 bytes) is
//            MD5(key + ":" + decimal i)
//
// The keystream only keeps the file from being read as a plain model; it is
// not a protection. tools/train/model_container.py writes the same format.

#include <QByteArray>
#include <QString>

namespace strataview {

inline constexpr char MODEL_CONTAINER_MAGIC[] = "SVMODEL1";
inline constexpr quint32 MODEL_CONTAINER_VERSION = 1;
// Largest ONNX payload a container may announce.
inline constexpr qint64 MAX_MODEL_BYTES = qint64(512) * 1024 * 1024;

struct DecodedModel {
    QByteArray onnx;
    int inputChannels = 0;
};

// Throws qorvex::ValueError for a key that is not four decimal digits.
QByteArray encodeModelContainer(const QByteArray& onnx, int inputChannels, const QString& key);
// Throws qorvex::HostError naming what is wrong: not a model container, an
// unknown version, a truncated or oversized file, or a payload whose digest
// does not match (wrong key or corrupt file).
DecodedModel decodeModelContainer(const QByteArray& container, const QString& key);

}  // namespace strataview
