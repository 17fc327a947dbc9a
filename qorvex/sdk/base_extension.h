#pragma once
// Base of every extension the host loads: its name, author, id and the
// application context the host attached to it.

#include "qorvex/sdk/app_context.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

class QWidget;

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

    virtual QString get_author() const = 0;
    virtual QString get_version() const = 0;
    virtual QString get_description() const = 0;
    virtual QString get_category() const = 0;
    // A new tool window; `parent` is only remembered by it. Throws
    // std::invalid_argument for options the window does not take.
    virtual QWidget* create_widget(QWidget* parent = nullptr, const QVariantMap& options = {}) = 0;

private:
    QString m_name;
    QString m_author;
    QString m_id;
    QPointer<AppContext> m_context;
};

// An extension library exports this C function; the host calls it once and
// owns the object it returns.
using ExtensionFactory = BaseExtension* (*)();
inline constexpr const char* kExtensionFactorySymbol = "qorvex_extension_create";

// Marks an extension operation as callable by the host; it changes nothing.
template <class F> constexpr F api_method(F f) { return f; }

}  // namespace qorvex::sdk
