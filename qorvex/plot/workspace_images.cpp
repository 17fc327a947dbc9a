/*
 * Keeps label and getter pairs in a vector and finds them by linear search, so an image is fetched
 * only when asked for.
 */
#include "qorvex/plot/workspace_images.h"

namespace qorvex::host {

void WorkspaceImageRegistry::registerImage(const QString& label, Getter getter) {
    for (auto& entry : m_entries)
        if (entry.first == label) {
            entry.second = std::move(getter);
            return;
        }
    m_entries.emplace_back(label, std::move(getter));
}

QStringList WorkspaceImageRegistry::labels() const {
    QStringList out;
    for (const auto& entry : m_entries) out << entry.first;
    return out;
}

ArrayPtr WorkspaceImageRegistry::image(const QString& label) const {
    // An empty getter gives null here, since calling an empty std::function would throw.
    for (const auto& entry : m_entries)
        if (entry.first == label) return entry.second ? entry.second() : nullptr;
    return nullptr;
}

}  // namespace qorvex::host
