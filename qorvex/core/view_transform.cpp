/*
 * Turns the text forms of a view into a value of axis order plus mirroring and back, and applies
 * that value to arrays and shapes. The parsers throw ValueError for text they do not know, so a
 * parsed view holds a true permutation of 0, 1 and 2. Curve keys are read back by comparing them
 * with the keys of the listed views, so writing and reading cannot drift apart.
 */
#include "qorvex/core/view_transform.h"

#include "qorvex/core/errors.h"

#include <QStringList>

namespace qorvex {

std::array<int, 3> ViewTransform::parseAxes(const QString& permuteText) {
    const auto parts = permuteText.split(u',');
    std::array<int, 3> axes{};
    std::array<bool, 3> seen{};
    // Carries the first failure out of the loop: the loop condition stops there, before a later
    // toInt() could set ok back to true. A wrong part count skips the loop, so parts[i] stays in
    // range.
    bool ok = parts.size() == 3;
    for (int i = 0; ok && i < 3; ++i) {
        const int a = parts[i].trimmed().toInt(&ok);
        // The range test must come before the look into seen, which has three slots. "0,0,1" fails
        // at i = 1 because 0 is already marked.
        ok = ok && a >= 0 && a <= 2 && !seen[static_cast<std::size_t>(a)];
        if (ok) {
            seen[static_cast<std::size_t>(a)] = true;
            axes[static_cast<std::size_t>(i)] = a;
        }
    }
    if (!ok) throw ValueError(QStringLiteral("invalid axis order '%1'").arg(permuteText));
    return axes;
}

Flip ViewTransform::parseFlip(const QString& flipTextOrCode) {
    if (flipTextOrCode.isEmpty() || flipTextOrCode == QLatin1String("None")) return Flip::None;
    if (flipTextOrCode == QLatin1String("Left-Right") || flipTextOrCode == QLatin1String("LeftRight"))
        return Flip::LeftRight;
    if (flipTextOrCode == QLatin1String("Up-Down") || flipTextOrCode == QLatin1String("UpDown")) return Flip::UpDown;
    throw ValueError(QStringLiteral("invalid flip '%1'").arg(flipTextOrCode));
}

ViewTransform ViewTransform::parse(const QString& permuteText, const QString& flipTextOrCode) {
    return {parseAxes(permuteText), parseFlip(flipTextOrCode)};
}

ViewTransform ViewTransform::fromCurveKey(const QString& key) {
    for (const ViewTransform& view : all())
        if (view.curveKey() == key) return view;
    throw ValueError(QStringLiteral("invalid view key '%1'").arg(key));
}

const std::array<ViewTransform, 18>& ViewTransform::all() {
    // Built once on the first call, so the returned reference stays valid for the rest of the
    // program.
    static const std::array<ViewTransform, 18> views = [] {
        std::array<ViewTransform, 18> v{};
        const std::array<std::array<int, 3>, 6> orders{
            {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
        std::size_t i = 0;
        // The flip is the outer loop, so "UpDown_102" is entry 2 * 6 + 2 = 14.
        for (Flip flip : {Flip::None, Flip::LeftRight, Flip::UpDown})
            for (const auto& axes : orders) v[i++] = ViewTransform{axes, flip};
        return v;
    }();
    return views;
}

QString ViewTransform::permuteText() const {
    return QStringLiteral("%1,%2,%3").arg(axes[0]).arg(axes[1]).arg(axes[2]);
}

QString ViewTransform::flipCode() const {
    switch (flip) {
    case Flip::LeftRight: return QStringLiteral("LeftRight");
    case Flip::UpDown: return QStringLiteral("UpDown");
    case Flip::None: break;
    }
    return QStringLiteral("None");
}

QString ViewTransform::flipText() const {
    switch (flip) {
    case Flip::LeftRight: return QStringLiteral("Left-Right");
    case Flip::UpDown: return QStringLiteral("Up-Down");
    case Flip::None: break;
    }
    return QStringLiteral("None");
}

QString ViewTransform::curveKey() const {
    return QStringLiteral("%1_%2%3%4").arg(flipCode()).arg(axes[0]).arg(axes[1]).arg(axes[2]);
}

ArrayPtr ViewTransform::apply(const ArrayPtr& volume) const {
    if (!volume) return volume;
    ArrayPtr view = axes == std::array<int, 3>{0, 1, 2} ? volume : volume->transpose({axes[0], axes[1], axes[2]});
    // Mirroring works on the reordered view: with axes {2, 0, 1}, LeftRight reverses view axis 2,
    // which is axis 1 of the loaded volume.
    switch (flip) {
    case Flip::LeftRight: return view->flip(2);
    case Flip::UpDown: return view->flip(1);
    case Flip::None: break;
    }
    return view;
}

// Mirroring keeps lengths, so only the axis order counts: {10, 20, 30} with axes {2, 0, 1} gives
// {30, 10, 20}.
std::array<std::int64_t, 3> ViewTransform::viewShape(const std::array<std::int64_t, 3>& shape) const {
    return {shape[static_cast<std::size_t>(axes[0])], shape[static_cast<std::size_t>(axes[1])],
            shape[static_cast<std::size_t>(axes[2])]};
}

}  // namespace qorvex
