#pragma once

namespace vantorel {

// A visit as the workers know it: the log it was opened in (counted from 0
// by the switches of this run) and its position there.
struct LogVisit {
    int log = 0;
    int position = 0;

    friend auto operator<=>(const LogVisit&, const LogVisit&) = default;
};

} // namespace vantorel
