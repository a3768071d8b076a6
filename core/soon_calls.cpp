#include "soon_calls.h"

#include <utility>

namespace vantorel {

SoonCalls::SoonCalls() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { runAll(); });
}

void SoonCalls::add(QObject* context, std::function<void()> call) {
    calls_.push_back({context, std::move(call)});
    if (!timer_.isActive())
        timer_.start(0);
}

void SoonCalls::runAll() {
    // Calls added meanwhile wait for the next turn, as posted ones would.
    for (Call& c : std::exchange(calls_, {}))
        if (c.context)
            c.call();
}

} // namespace vantorel
