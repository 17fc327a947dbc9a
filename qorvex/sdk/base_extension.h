#pragma once
// Base of every extension the host loads: its name, author, id and the
// application context the host attached to it.

#include "qorvex/sdk/app_context.h"

#include <QPointer>
#include <QString>

namespace qorvex::sdk {

class BaseExtension {
public:
    BaseExtension(const QString& extension_name, const QString& author_name);
    virtual ~BaseExtension() = default;

    QString extension_name() const { return m_name; }
    QString author_name() const { return m_author; }
    // "<author>.<name>", lower case, spaces turned into underscores.
    QString id() const { return m_id; }
    AppContext* app_context() const { return m_context; }
    // Called by the host right after construction.
    void attach_app_context(AppContext* context) { m_context = context; }

private:
    QString m_name;
    QString m_author;
    QString m_id;
    QPointer<AppContext> m_context;
};

// Marks an extension operation as callable by the host; it changes nothing.
template <class F> constexpr F api_method(F f) { return f; }

}  // namespace qorvex::sdk
