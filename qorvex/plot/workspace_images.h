#pragma once
// The images a plot offers to the host workspace: a label and a getter that
// returns the image an item shows at the moment it is called (or null).

#include "qorvex/core/ndarray.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace qorvex::host {

class WorkspaceImageRegistry {
public:
    using Getter = std::function<ArrayPtr()>;

    // A label registered again replaces its getter and keeps its place.
    void registerImage(const QString& label, Getter getter);
    QStringList labels() const;
    // The current image under `label`; null for an unknown label or no image.
    ArrayPtr image(const QString& label) const;

private:
    std::vector<std::pair<QString, Getter>> m_entries;
};

}  // namespace qorvex::host
