#pragma once

#include <QByteArray>
#include <QHash>

#include <deque>
#include <utility>

namespace vantorel {

// Values kept by key for a while, and at most so many of them, the oldest
// dropped first: the whois answers and the routes that later visits of an
// address reuse. Times are ms on the owner's clock. Not safe across
// threads: the owner locks, or lives on one thread.
template <class Value> class KeptByAge {
public:
    KeptByAge(qint64 keepMs, int maxKept) : keepMs_(keepMs), maxKept_(maxKept) {}

    void setKeepMs(qint64 ms) { keepMs_ = ms; }
    bool keepsAny() const { return keepMs_ > 0 && maxKept_ > 0; }

    // The value kept for `key` within keepMs before `now`; null when none.
    const Value* find(const QByteArray& key, qint64 now) {
        forgetOld(now);
        const auto kept = kept_.constFind(key);
        return kept == kept_.cend() ? nullptr : &*kept;
    }
    // A key is kept once at a time: its owner keeps it only when find()
    // had none for it.
    void keep(const QByteArray& key, Value value, qint64 now) {
        if (maxKept_ < 1)
            return;
        kept_.insert(key, std::move(value));
        order_.emplace_back(now, key);
        while (kept_.size() > maxKept_) {
            kept_.remove(order_.front().second);
            order_.pop_front();
        }
    }
    int size() const { return int(kept_.size()); }

private:
    void forgetOld(qint64 now) {
        while (!order_.empty() && now - order_.front().first >= keepMs_) {
            kept_.remove(order_.front().second);
            order_.pop_front();
        }
    }

    qint64 keepMs_;
    const int maxKept_;
    QHash<QByteArray, Value> kept_;
    std::deque<std::pair<qint64, QByteArray>> order_; // oldest first
};

} // namespace vantorel
