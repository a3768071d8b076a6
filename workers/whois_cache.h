#pragma once

#include "kept_by_age.h"
#include "whois_connection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <optional>

namespace vantorel {

struct WhoisCacheLimits {
    qint64 keepMs = 24LL * 60 * 60 * 1000; // how long an answer serves its address
    int maxAnswers = 10'000;               // beyond, the oldest answer is dropped first
};

// Whois servers limit how often a client may ask: an address's answer is
// reused for its later visits, and visits that arrive while it is being asked
// wait for that one exchange instead of asking again. A failed exchange is
// not kept: the next visit asks anew.
class CachedWhoisConnection : public WhoisConnection {
public:
    explicit CachedWhoisConnection(const WhoisConnection& inner, WhoisCacheLimits limits = {});
    QByteArray exchange(const Settings::WhoisServer& server,
                        const QByteArray& query) const override;
    std::optional<QByteArray> known(const Settings::WhoisServer& server,
                                    const QByteArray& query) const override;

private:
    static QByteArray keyOf(const Settings::WhoisServer& server, const QByteArray& query);
    struct Asking { // an exchange under way, shared by whoever waits for it
        bool done = false;
        QByteArray answer;
        std::optional<QByteArray> failure;
    };
    std::optional<QByteArray> keptFor(const QByteArray& key) const; // mutex_ held

    const WhoisConnection& inner_;
    QElapsedTimer clock_;
    // Tasks ask from many threads at once: everything below is under mutex_.
    mutable QMutex mutex_;
    mutable QWaitCondition answered_;
    mutable KeptByAge<QByteArray> kept_; // the answers, by server and query
    mutable QHash<QByteArray, std::shared_ptr<Asking>> asking_;
};

} // namespace vantorel
