#include "my_who.h"

#include "whois_connection.h"
#include "worker_pool.h"

#include "core/visit_log.h"

namespace vantorel {

TWhoObj::TWhoObj(QByteArray address, std::shared_ptr<CommitGate> gate,
                 const WhoisConnection& connection, Commit commit)
    : address_(std::move(address)), gate_(std::move(gate)), connection_(connection),
      commit_(std::move(commit)) {}

QByteArray whoisFailureText() {
    return QByteArrayLiteral("error");
}

void TWhoObj::Execute() {
    // The server is the one set when this exchange starts.
    Settings::WhoisServer server;
    if (!gate_->read([&](const VisitLog& log) { server = log.settings().whoisServer(); }))
        return;
    QByteArray whois;
    try {
        whois = connection_.exchange(server, queryOf(address_));
    } catch (...) {
        whois = whoisFailureText();
    }
    try {
        gate_->handOver([&] { commit_(whois); });
    } catch (...) {
        // The commit never throws; the hand-over can, when it finds no memory
        // for its event. The answer is lost then, and the close stores the
        // visit's whois as "error"; nothing may leave a pool task.
    }
}

} // namespace vantorel
