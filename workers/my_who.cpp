#include "my_who.h"

#include "whois_connection.h"
#include "worker_pool.h"

#include "core/visit_log.h"

namespace vantorel {

TWhoObj::TWhoObj(int v, QByteArray a, std::shared_ptr<CommitGate> gate,
                 const WhoisConnection& connection, Store store)
    : v_(v), a_(std::move(a)), gate_(std::move(gate)), connection_(connection),
      store_(std::move(store)) {}

QByteArray whoisFailureText() {
    return QByteArrayLiteral("error");
}

void TWhoObj::Execute() {
    // The server is the one set when this exchange starts.
    Settings::WhoisServer server;
    if (!gate_->read([&](const VisitLog& log) { server = log.settings().whoisServer(); }))
        return;
    QByteArray w;
    try {
        w = connection_.exchange(server, a_ + "\r\n");
    } catch (...) {
        w = whoisFailureText();
    }
    try {
        gate_->handOver([&] { store_(v_, w); });
    } catch (...) {
        // The row could not be stored: the run ends without a message.
    }
}

} // namespace vantorel
