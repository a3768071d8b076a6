#pragma once

#include <QDeadlineTimer>

namespace vantorel {

// How long one turn of the view's work may hold the thread that also takes
// the visitors. A walk over the log that finds it spent stops where it is,
// keeps its place, and goes on at the next turn; the request is asked again
// until it is answered. Without a limit, everything is done at once.
class WorkBudget {
public:
    WorkBudget() = default;
    static WorkBudget milliseconds(int ms) { return WorkBudget(QDeadlineTimer(ms)); }

    bool spent() const { return deadline_.hasExpired(); }

    // Whether a walk that began this turn at visit `first` stops before
    // visit `next`: it looks at the clock every Stride visits, and reads
    // some visits each turn however little is left of it.
    bool stopsBefore(int next, int first) const {
        return next % Stride == 0 && next > first && spent();
    }

    static constexpr int Stride = 256;

private:
    explicit WorkBudget(QDeadlineTimer deadline) : deadline_(deadline) {}
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
};

} // namespace vantorel
