/*
 * Logs a caught failure and then hands it to the reporter; since fail() is noexcept, whatever the
 * reporter throws is caught and logged here too.
 */
#include "qorvex/core/guard.h"

namespace qorvex {

void Guard::fail(const QString& what) const noexcept {
    try {
        const QString line = m_message.isEmpty() ? QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(m_where), what)
                                                 : m_message.arg(what);
        if (m_warning)
            qCWarning(m_category, "%s", qUtf8Printable(line));
        else
            qCCritical(m_category, "%s", qUtf8Printable(line));
        // Runs after the logging, so a throwing reporter cannot lose the line.
        if (m_report) m_report(what);
    } catch (const std::exception& e) {
        qCCritical(m_category, "%s: reporting a failure failed: %s", m_where, e.what());
    } catch (...) {
        qCCritical(m_category, "%s: reporting a failure failed", m_where);
    }
}

}  // namespace qorvex
