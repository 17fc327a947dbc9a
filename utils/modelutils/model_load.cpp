// loadDLModel and validate_oct_volume.

#include "model_container.h"
#include "model_utils.h"

#include "qorvex/core/array_stats.h"
#include "qorvex/core/errors.h"

#include <QFile>
#include <QFileInfo>

namespace strataview {

using namespace qorvex;

InferenceModel loadDLModel(const QString& path, const QString& key) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) throw HostError(QStringLiteral("Model file not found: %1").arg(path));
    if (!info.isFile()) throw HostError(QStringLiteral("Model path is not a file: %1").arg(path));
    // Checked before readAll so that an oversized file is not pulled into memory. The 64 spare
    // bytes cover the 40-byte header, so a payload of exactly MAX_MODEL_BYTES still passes; the
    // decoder applies the exact limit.
    if (info.size() > MAX_MODEL_BYTES + 64) throw HostError(QStringLiteral("Model file is too large: %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw HostError(QStringLiteral("Cannot open the model file %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll has no error return of its own, so a failed read shows only in the file's error
    // state; unchecked, it would be reported as a damaged container.
    if (file.error() != QFileDevice::NoError)
        throw HostError(QStringLiteral("Cannot read the model file %1: %2").arg(path, file.errorString()));
    // Rethrows the decoder's HostError with the path added, as the decoder sees only bytes and
    // cannot name the file.
    try {
        DecodedModel decoded = decodeModelContainer(bytes, key);
        return InferenceModel{std::move(decoded.onnx), decoded.inputChannels};
    } catch (const HostError& e) {
        throw HostError(QStringLiteral("Model file %1 cannot be opened: %2").arg(path, e.message()));
    }
}

void validate_oct_volume(const ArrayPtr& volume, const std::optional<QString>& context) {
    // Throws on every call, so each check below may rely on the earlier ones: the pointer is
    // dereferenced only once non-null, and the dimensions are read only once there are three.
    const auto fail = [&](const QString& what) {
        throw ValueError(context ? QStringLiteral("%1: %2").arg(*context, what) : what);
    };
    if (!volume) fail(QStringLiteral("no volume"));
    const NdArray& v = *volume;
    if (v.ndim() != 3) fail(QStringLiteral("expected a 3-D volume (frames, rows, A-scans), got shape %1").arg(v.shapeText()));
    if (v.dim(0) < 1 || v.dim(2) < 1 || v.dim(1) < 1)
        fail(QStringLiteral("the volume %1 is empty").arg(v.shapeText()));
    if (v.dim(1) < 16) fail(QStringLiteral("the volume %1 has fewer than 16 depth rows").arg(v.shapeText()));
    if (v.dtype() == DType::Bool) fail(QStringLiteral("a boolean volume holds no intensities"));
    if (hasNonFinite(v)) fail(QStringLiteral("the volume holds NaN or infinite values"));
    const MinMax range = nanMinMax(v);
    // Needs two different values: a volume filled with 7 has max equal to min and is refused,
    // while a single pixel of 8 among them is enough to pass.
    if (!range.found || !(range.max > range.min))
        fail(QStringLiteral("no signal: the volume is constant"));
}

}  // namespace strataview
