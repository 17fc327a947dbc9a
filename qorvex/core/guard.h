#pragma once
// The one guard for every entry point the event loop or a worker calls:
// Qt slots, event handlers and filters, timer callbacks, job bodies and job
// deliveries. No exception leaves it. A failure (a std::exception or anything
// else) is logged to the module's logging category, naming where it
// happened, and then reported the way the caller asks (status bar, message
// box, ...). A failing reporter is logged too.
//
//   const qorvex::Guard guard(lcStrataView, "onAutoROI");
//   guard.run([&] { onAutoROI(); });                     // true when the body completed
//   connect(button, &QPushButton::clicked, this,
//           qorvex::Guard(lcStrataView, "loadData").report(toStatusBar).slot([this] { loadData(); }));
//
// By default the log line is "<where> failed: <what>" at critical level;
// warning() lowers the level and message() gives the line of a behaviour
// ("Error resetting StrataPanel state: %1", %1 being the failure text).

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace qorvex {

class Guard {
public:
    using Category = const QLoggingCategory& (*)();
    using Report = std::function<void(const QString& what)>;

    Guard(Category category, const char* where) : m_category(category), m_where(where) {}

    Guard& warning() {
        m_warning = true;
        return *this;
    }
    // The log line; "%1" stands for the failure text.
    Guard& message(QString line) {
        m_message = std::move(line);
        return *this;
    }
    Guard& report(Report report) {
        m_report = std::move(report);
        return *this;
    }

    // Runs `body`; false when it failed (logged and reported).
    template <class F>
    bool run(F&& body) const noexcept {
        try {
            std::forward<F>(body)();
            return true;
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        } catch (...) {
            fail(QStringLiteral("unknown error"));
        }
        return false;
    }

    // A callable for connect() and timers that runs `body` under this guard,
    // with the signal's arguments when `body` takes them.
    template <class F>
    auto slot(F body) const {
        return [guard = *this, body = std::move(body)](auto&&... args) {
            guard.run([&] {
                if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
                    body(std::forward<decltype(args)>(args)...);
                else
                    body();
            });
        };
    }

    // Logs and reports a failure caught elsewhere.
    void fail(const QString& what) const noexcept;

private:
    Category m_category;
    const char* m_where;
    bool m_warning = false;
    QString m_message;
    Report m_report;
};

}  // namespace qorvex
