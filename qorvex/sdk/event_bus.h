#pragma once
// Publish/subscribe between the host and its extensions. Callbacks run on the
// thread of their context object (the GUI thread for widgets), whatever thread
// publishes; a subscription ends with unsubscribe() or with its context.

#include "qorvex/core/value.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>

namespace qorvex::sdk {

using EventCallback = std::function<void(const ValueDict& payload)>;
using SubscriptionToken = std::uint64_t;

class EventBus : public QObject {
    Q_OBJECT
public:
    explicit EventBus(QObject* parent = nullptr);

    SubscriptionToken subscribe(const QString& event, QObject* context, EventCallback callback);
    bool unsubscribe(SubscriptionToken token);
    void publish(const QString& event, const ValueDict& payload);
    int subscriberCount(const QString& event) const;

private:
    struct Subscription {
        QString event;
        QPointer<QObject> context;
        EventCallback callback;
    };
    std::map<SubscriptionToken, Subscription> m_subscriptions;
    SubscriptionToken m_next = 1;
};

}  // namespace qorvex::sdk
