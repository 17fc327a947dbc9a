/*
 * Builds an extension's id from its names: "Some Lab" and " Peak Finder " give
 * "some_lab.peak_finder", trimmed before spaces are replaced.
 */
#include "qorvex/sdk/base_extension.h"

namespace qorvex::sdk {

BaseExtension::BaseExtension(const QString& extension_name, const QString& author_name)
    : m_name(extension_name), m_author(author_name) {
    auto norm = [](QString s) { return s.trimmed().toLower().replace(u' ', u'_'); };
    m_id = norm(author_name) + u'.' + norm(extension_name);
}

}  // namespace qorvex::sdk
