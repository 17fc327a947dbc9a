/*
 * Keeps the objects a host shares with its extensions and finds them by name. The context is built
 * first and creates the event bus, because the theme manager needs that bus to publish its
 * changes. The bus and both standard managers are QObject children of the context, so they are
 * destroyed with it.
 */
#include "qorvex/sdk/app_context.h"

namespace qorvex::sdk {

WorkspaceManager::WorkspaceManager(QObject* parent) : QObject(parent) {}

void WorkspaceManager::update_workspace_data(const ValueDict& data, const QString& source) {
    // Entries not named in `data` stay as they were, and the signal goes out only after the last
    // insertion.
    for (int i = 0; i < data.size(); ++i) m_data.insert(data.keyAt(i), data.valueAt(i));
    emit workspaceChanged(source);
}

ThemeManager::ThemeManager(EventBus* bus, QString theme, QObject* parent)
    : QObject(parent), m_bus(bus), m_theme(std::move(theme)) {}

void ThemeManager::set_theme(const QString& theme) {
    m_theme = theme;
    if (m_bus) m_bus->publish(QStringLiteral("theme_changed"), ValueDict{{QStringLiteral("theme_id"), theme}});
}

AppContext::AppContext(QString rootPath, QString theme, QObject* parent)
    : QObject(parent), m_bus(new EventBus(this)), m_rootPath(std::move(rootPath)), m_theme(std::move(theme)) {}

QObject* AppContext::get_component(const QString& name) const {
    // A component destroyed elsewhere leaves a null QPointer, so it reads like an unknown name.
    const auto it = m_components.find(name);
    return it == m_components.end() ? nullptr : it->second.data();
}

void AppContext::register_component(const QString& name, QObject* component) { m_components[name] = component; }

AppContext* makeStandardAppContext(const QString& rootPath, const QString& theme, QObject* parent) {
    auto* ctx = new AppContext(rootPath, theme, parent);
    ctx->register_component(QStringLiteral("workspace_manager"), new WorkspaceManager(ctx));
    ctx->register_component(QStringLiteral("theme_manager"), new ThemeManager(ctx->event_bus(), theme, ctx));
    return ctx;
}

}  // namespace qorvex::sdk
