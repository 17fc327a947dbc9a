/*
 * Checks and sorts data handed over in memory before a load uses it. Bundle fields become deferred
 * payload readers or are assigned a route, and workspace variables come back either as a usable
 * object or as null with a reason.
 */
#include "loading/data_sources.h"

#include "loading/curve_reader.h"

namespace strataview::loading {

std::optional<GroupData> ownBundleGroup(const qorvex::BundlePtr& bundle) {
    const auto item = [&](const QString& name) -> GroupItem {
        // An absent field gives an empty item, which the test on the group below counts as false.
        // For a present one the payload is read only when the item is called.
        if (!qorvex::bundle_field(bundle, name)) return {};
        // The bundle keeps the field (and its lazily read payload) alive.
        return [bundle, name] { return qorvex::bundle_field(bundle, name)->payload(); };
    };
    GroupData g{item(qorvex::FIELD_OCT), item(qorvex::FIELD_OCTA), item(qorvex::FIELD_CURVE)};
    if (!g.oct && !g.octa && !g.seg) return std::nullopt;
    return g;
}

ForeignFieldRoute routeForeignField(const qorvex::BundleField& field) {
    // The kind is tested before the name, so a field named oct whose kind is "curve" goes to
    // Segmentation.
    if (field.content_kind() == QLatin1String("curve")) return ForeignFieldRoute::Segmentation;
    if (field.content_kind() == QLatin1String("label")) return ForeignFieldRoute::Label;
    const QString name = field.name().toLower();
    if (name == qorvex::FIELD_OCTA) return ForeignFieldRoute::Octa;
    if (name == QLatin1String("oct")) return ForeignFieldRoute::Oct;
    return ForeignFieldRoute::AskType;
}

ArrayPtr workspaceVolume(const qorvex::ValueDict& workspace, const QString& name, QString* why) {
    const qorvex::Value* v = workspace.find(name);
    QString problem;
    // The order matters: each test relies on the one before, so volumeProblem only gets a non-null
    // array. The first failure supplies the text.
    if (!v) problem = QStringLiteral("no workspace variable '%1'").arg(name);
    else if (!v->isArray() || !v->asArray()) problem = QStringLiteral("'%1' is not an array").arg(name);
    else if (const QString p = volumeProblem(v->asArray()); !p.isEmpty()) problem = QStringLiteral("'%1' %2").arg(name, p);
    if (!problem.isEmpty()) {
        if (why) *why = problem;
        return nullptr;
    }
    return sanitizeFloatVolume(v->asArray());
}

qorvex::CurveSetPtr workspaceCurveSet(const qorvex::ValueDict& workspace, const QString& name, QString* why) {
    const qorvex::Value* v = workspace.find(name);
    if (!v) {
        if (why) *why = QStringLiteral("no workspace variable '%1'").arg(name);
        return nullptr;
    }
    QString reason;
    qorvex::CurveSetPtr set = curveSetOfValue(*v, &reason);
    // The validator's reason is wrapped with the variable's name, and why is written only on
    // failure.
    if (!set && why) *why = QStringLiteral("'%1' is not a curve set: %2").arg(name, reason);
    return set;
}

}  // namespace strataview::loading
