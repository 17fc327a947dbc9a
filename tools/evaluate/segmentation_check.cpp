#include "segmentation_check.h"

#include "utils/modelutils/model_container.h"
#include "utils/modelutils/model_utils.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/utilsDataProcessing.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace strataview::evaluation {

using namespace qorvex;

Segmentation segment(const InferenceSessionPtr& session, const ArrayPtr& volume) {
    const ArrayPtr grey = DataProcessing::mat2gray(volume);
    validate_oct_volume(grey);
    const auto [crop, rows] = DataProcessing::crop_for_segmentation(grey, SegmentationCropOptions{});
    validate_oct_volume(crop, QStringLiteral("OCT ROI crop"));
    RunModelOptions options;
    options.channels = session->inputChannels();
    const LayerPrediction prediction = runModel(session, crop->contiguous(), options);
    GeneratedCurves g = generateCurve(prediction, QStringLiteral("0,1,2"), QStringLiteral("None"), nullptr, std::nullopt,
                                      false, rows.first);
    return {g.curves, g.labels, rows.first, rows.second};
}

std::array<double, 14> boundaryErrors(const CurveSet& found, const CurveSet& truth) {
    std::array<double, 14> out{};
    for (int k = 0; k < 14; ++k) {
        const ArrayPtr a = found.curve(boundaryKeys()[k]), b = truth.curve(boundaryKeys()[k]);
        if (!a || !b || a->shape() != b->shape()) throw ValueError(QStringLiteral("curve sets of different shapes"));
        const auto x = a->toVector<double>(), y = b->toVector<double>();
        double s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) s += std::abs(x[i] - y[i]);
        out[static_cast<std::size_t>(k)] = s / static_cast<double>(x.size());
    }
    return out;
}

InferenceModel shippedModel(const QString& modelDir, bool sparse) {
    if (sparse) return loadDLModel(modelDir + QStringLiteral("/stratamodel_sparse.enc"));
    const auto read = [&](const QString& rel) {
        QFile f(modelDir + u'/' + rel);
        if (!f.open(QIODevice::ReadOnly)) throw HostError(QStringLiteral("cannot read %1").arg(f.fileName()));
        return f.readAll();
    };
    const QJsonObject meta = QJsonDocument::fromJson(read(QStringLiteral("chunks/stratamodel.meta.json"))).object();
    QByteArray whole;
    for (const auto& r : meta.value(QStringLiteral("chunks")).toArray())
        whole += read(QStringLiteral("chunks/") + r.toObject().value(QStringLiteral("filename")).toString());
    DecodedModel decoded = decodeModelContainer(whole, QString::fromLatin1(DEFAULT_MODEL_KEY));
    return {std::move(decoded.onnx), decoded.inputChannels};
}

}  // namespace strataview::evaluation
