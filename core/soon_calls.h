#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace vantorel {

// Calls run at the next turn of the event loop, on the thread that owns
// them, each dropped when its context has gone. One zero timer carries them
// all: a posted call wakes the loop with a system call of its own, and a
// visit traced makes two of them.
class SoonCalls {
public:
    SoonCalls();
    SoonCalls(const SoonCalls&) = delete;
    SoonCalls& operator=(const SoonCalls&) = delete;

    void add(QObject* context, std::function<void()> call);

private:
    void runAll();

    struct Call {
        QPointer<QObject> context;
        std::function<void()> call;
    };
    std::vector<Call> calls_;
    QTimer timer_;
};

} // namespace vantorel
