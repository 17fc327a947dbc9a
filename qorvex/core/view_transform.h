#pragma once
// The view of a volume: the order of its axes and an optional mirroring.
//
// Axis i of the view is axis axes[i] of the loaded volume; the mirroring then
// reverses axis 2 (A-scans, LeftRight) or axis 1 (depth rows, UpDown) of the
// reordered view. The texts of this value live only at the edges:
//   permute text  "0,1,2" ... "2,1,0"          (the permute box, curve sets)
//   flip text     "None", "Left-Right", "Up-Down"   (the flip box)
//   flip code     "None", "LeftRight", "UpDown"     (curve sets, files)
//   curve key     "<flip code>_<axis digits>", e.g. "None_012", "UpDown_102"
//                 (the curve store)
// Everything in between passes a ViewTransform.

#include "qorvex/core/ndarray.h"

#include <QString>

#include <array>

namespace qorvex {

enum class Flip { None, LeftRight, UpDown };

struct ViewTransform {
    std::array<int, 3> axes{0, 1, 2};
    Flip flip = Flip::None;

    // Throws ValueError unless the text names each of 0, 1 and 2 once
    // ("1, 0, 2" is accepted).
    static std::array<int, 3> parseAxes(const QString& permuteText);
    // A flip text or code; the empty text is None. Throws ValueError for
    // anything else.
    static Flip parseFlip(const QString& flipTextOrCode);
    static ViewTransform parse(const QString& permuteText, const QString& flipTextOrCode);
    // The inverse of curveKey(); throws ValueError for other texts.
    static ViewTransform fromCurveKey(const QString& key);
    // The eighteen views: every flip, in the order None, LeftRight, UpDown,
    // each with the six axis orders in the order of the permute box.
    static const std::array<ViewTransform, 18>& all();

    QString permuteText() const;  // "2,0,1"
    QString flipCode() const;     // "LeftRight"
    QString flipText() const;     // "Left-Right"
    QString curveKey() const;     // "LeftRight_201"
    bool isIdentity() const { return axes == std::array<int, 3>{0, 1, 2} && flip == Flip::None; }

    // The view of `volume` (a transposed and flipped view of its storage, no
    // copy); the identity returns the very same array, null stays null.
    ArrayPtr apply(const ArrayPtr& volume) const;
    // The shape `shape` (of a loaded volume) takes in this view.
    std::array<std::int64_t, 3> viewShape(const std::array<std::int64_t, 3>& shape) const;

    bool operator==(const ViewTransform&) const = default;
};

}  // namespace qorvex
