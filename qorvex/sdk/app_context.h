#pragma once
// The host application context handed to extensions: named components (the
// workspace manager, the theme manager), the event bus, the root path and the
// theme.

#include "qorvex/core/value.h"
#include "qorvex/sdk/event_bus.h"

#include <QObject>
#include <QPointer>

#include <map>

namespace qorvex::sdk {

// The host's workspace of named variables. Updates merge into it.
class WorkspaceManager : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceManager(QObject* parent = nullptr);
    ValueDict get_workspace_data() const { return m_data; }
    void update_workspace_data(const ValueDict& data, const QString& source = QString());

signals:
    void workspaceChanged(const QString& source);

private:
    ValueDict m_data;
};

// The current theme id; a change is published as "theme_changed" with
// {"theme_id": id} on the event bus.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    ThemeManager(EventBus* bus, QString theme, QObject* parent = nullptr);
    QString get_current_theme() const { return m_theme; }
    void set_theme(const QString& theme);

private:
    QPointer<EventBus> m_bus;
    QString m_theme;
};

// A host window that offers the workspace itself (used when there is no
// application context).
class WorkspaceHost {
public:
    virtual ~WorkspaceHost() = default;
    virtual ValueDict get_workspace_data() const = 0;
    virtual void update_workspace_data(const ValueDict& data, const QString& source) = 0;
};

class AppContext : public QObject {
    Q_OBJECT
public:
    explicit AppContext(QString rootPath = QString(), QString theme = QStringLiteral("dark"), QObject* parent = nullptr);

    QObject* get_component(const QString& name) const;  // null when absent
    void register_component(const QString& name, QObject* component);
    EventBus* event_bus() const { return m_bus; }
    QString root_path() const { return m_rootPath; }
    QString theme() const { return m_theme; }

private:
    EventBus* m_bus;
    QString m_rootPath;
    QString m_theme;
    std::map<QString, QPointer<QObject>> m_components;
};

// Builds a context with a workspace manager and a theme manager registered
// under "workspace_manager" and "theme_manager".
AppContext* makeStandardAppContext(const QString& rootPath, const QString& theme, QObject* parent = nullptr);

}  // namespace qorvex::sdk
