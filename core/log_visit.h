#pragma once

namespace vantorel {

// A visit as the workers know it: the log it was opened in (counted from 0
// by the switches of this run) and its position there.
struct LogVisit {
    int log = 0;
    int position = 0;

    // Written out rather than a defaulted <=>: that wants <compare>, which
    // moc cannot read in the headers it is given.
    friend bool operator==(const LogVisit&, const LogVisit&) = default;
    friend bool operator<(const LogVisit& a, const LogVisit& b) {
        return a.log != b.log ? a.log < b.log : a.position < b.position;
    }
};

} // namespace vantorel
