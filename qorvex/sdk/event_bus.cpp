/*
 * Delivers named events to callbacks on the threads of their context objects. Subscriptions sit in
 * a map ordered by rising token, so publish() goes through them in the order they were made.
 * Destroying a context erases its entries.
 */
#include "qorvex/sdk/event_bus.h"

#include "qorvex/core/guard.h"

#include <QLoggingCategory>
#include <QMetaObject>

Q_LOGGING_CATEGORY(lcEventBus, "qorvex.sdk.event_bus")

namespace qorvex::sdk {

EventBus::EventBus(QObject* parent) : QObject(parent) {}

SubscriptionToken EventBus::subscribe(const QString& event, QObject* context, EventCallback callback) {
    const SubscriptionToken token = m_next++;
    m_subscriptions[token] = Subscription{event, context, std::move(callback)};
    if (context)
        connect(context, &QObject::destroyed, this, [this, token] { m_subscriptions.erase(token); });
    return token;
}

bool EventBus::unsubscribe(SubscriptionToken token) { return m_subscriptions.erase(token) > 0; }

int EventBus::subscriberCount(const QString& event) const {
    int n = 0;
    for (const auto& [token, s] : m_subscriptions) n += s.event == event ? 1 : 0;
    return n;
}

void EventBus::publish(const QString& event, const ValueDict& payload) {
    for (const auto& [token, s] : m_subscriptions) {
        // A subscription made with a null context is stored and counted, but it is skipped here.
        if (s.event != event || !s.context) continue;
        // Holds copies of the callback and payload, since a queued delivery runs after publish()
        // has returned.
        auto deliver = [callback = s.callback, payload, where = QStringLiteral("Handler of %1").arg(event).toStdString()] {
            Guard(lcEventBus, where.c_str()).run([&] { callback(payload); });
        };
        QMetaObject::invokeMethod(s.context.data(), deliver, Qt::AutoConnection);
    }
}

}  // namespace qorvex::sdk
