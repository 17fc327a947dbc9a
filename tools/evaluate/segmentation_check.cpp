/*
 * Runs a volume through the application's own segmentation steps and loads the models such a run
 * needs. segment() asks roiRows() for the depth rows, lets the preparation turn them into inputs,
 * and adds the session afterwards. shippedModel() stands apart from both and returns a decoded
 * model, not a session.
 */
#include "segmentation_check.h"

#include "StrataPanel/AISegPreparation.h"
#include "loading/auto_roi.h"
#include "utils/modelutils/model_container.h"
#include "utils/modelutils/model_utils.h"

#include "qorvex/core/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace strataview::evaluation {

using namespace qorvex;

std::pair<int, int> roiRows(const ArrayPtr& volume, const DepthRows& depth) {
    switch (depth.kind) {
    case DepthRows::Kind::AutomaticRoi: return loading::autoRoi(volume);
    // Depth is axis 1, and the end is one past the last row: a 100 x 512 x 400 volume gives {0,
    // 512}.
    case DepthRows::Kind::FullDepth: return {0, static_cast<int>(volume->dim(1))};
    case DepthRows::Kind::Given: break;
    }
    // Given rows are passed on unchanged, without clamping to the volume's depth.
    return depth.rows;
}

Segmentation segment(const InferenceSessionPtr& session, const ArrayPtr& volume, const DepthRows& depth) {
    AISegView view;
    view.volume = volume;
    view.roi = roiRows(volume, depth);
    AISegInputs inputs = prepareAISegInputs(view);
    inputs.ort_session = session;
    inputs.input_channels = session->inputChannels();
    const AISegResult r = runAISegmentation(inputs, nullptr);
    // The crop rows are taken from the prepared inputs, not from the requested ROI, so they match
    // what the run used.
    return {r.curves, r.labels, static_cast<int>(inputs.top), static_cast<int>(inputs.bottom)};
}

InferenceModel shippedModel(const QString& modelDir, bool sparse) {
    if (sparse) return loadDLModel(modelDir + QStringLiteral("/stratamodel_sparse.enc"));
    const auto read = [&](const QString& rel) {
        QFile f(modelDir + u'/' + rel);
        if (!f.open(QIODevice::ReadOnly)) throw HostError(QStringLiteral("cannot read %1").arg(f.fileName()));
        return f.readAll();
    };
    const QJsonObject meta = QJsonDocument::fromJson(read(QStringLiteral("chunks/stratamodel.meta.json"))).object();
    // The chunks form one container, so they are joined in the metadata's array order before
    // decoding; an unreadable chunk throws.
    QByteArray whole;
    for (const auto& r : meta.value(QStringLiteral("chunks")).toArray())
        whole += read(QStringLiteral("chunks/") + r.toObject().value(QStringLiteral("filename")).toString());
    DecodedModel decoded = decodeModelContainer(whole, QString::fromLatin1(DEFAULT_MODEL_KEY));
    return {std::move(decoded.onnx), decoded.inputChannels};
}

}  // namespace strataview::evaluation
