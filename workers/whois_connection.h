#pragma once

#include "core/settings.h"

#include <QByteArray>

#include <optional>

namespace vantorel {

// One whois exchange (RFC 3912): send the query, read until the server
// closes. The seam lets tests replace the network.
class WhoisConnection {
public:
    virtual ~WhoisConnection() = default;
    // The answer, possibly empty; throws Failure when the exchange fails.
    // Called from tasks, several at once.
    virtual QByteArray exchange(const Settings::WhoisServer& server,
                                const QByteArray& query) const = 0;
    // An answer at hand without an exchange (one kept from an earlier
    // one), so that the caller need not start a task for it; none unless
    // the connection keeps answers.
    virtual std::optional<QByteArray> known(const Settings::WhoisServer&, const QByteArray&) const {
        return std::nullopt;
    }
};

struct WhoisLimits {
    int connectMs = 10'000;         // name lookup and connection
    int exchangeMs = 30'000;        // the whole exchange
    qsizetype maxAnswer = 64 << 10; // the rest is dropped, the exchange ends there, and
                                    // a last line says so
};

// The exchange over TCP, run on the task's own thread: it waits for the
// network there and nowhere else.
class TcpWhoisConnection : public WhoisConnection {
public:
    explicit TcpWhoisConnection(WhoisLimits limits = {}) : limits_(limits) {}
    QByteArray exchange(const Settings::WhoisServer& server,
                        const QByteArray& query) const override;

private:
    WhoisLimits limits_;
};

// The client's reply filter: every byte with its top bit cleared.
QByteArray sevenBit(QByteArray bytes);

// The line that ends an answer cut at `kept` bytes (Windows-1251).
QByteArray answerCutLine(qsizetype kept);

} // namespace vantorel
