#pragma once
// Runs the window thread's event loop in tests until a condition holds.

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kelvane::test {

// Runs the event loop until `done` holds; false if `timeout` passed first.
// A 1 ms tick looks at `done`, since the printer's progress arrives through
// no Qt event; QTest::qWaitFor would sleep 10 ms between looks, which makes
// an upgrade of many blocks slow.
inline bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    bool held = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) {
            held = true;
            loop.quit();
        } else if (std::chrono::steady_clock::now() >= until) {
            loop.quit();
        }
    });
    tick.start(1);
    loop.exec();
    return held;
}

}  // namespace kelvane::test
