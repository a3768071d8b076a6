#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace vantorel {

class CommitGate;
class VisitLog;
class WhoisConnection;

// The whois worker of one visit: one exchange about the visitor's address,
// then a commit on the main thread. It runs as a pool task; the visit index
// and the address are its own for its whole run.
class TWhoObj {
public:
    // The commit, run on the main thread with the answer or "error".
    using Store = std::function<void(int v, const QByteArray& w)>;

    TWhoObj(int v, QByteArray a, std::shared_ptr<CommitGate> gate,
            const WhoisConnection& connection, Store store);

    void Execute();

private:
    int v_;
    QByteArray a_;
    std::shared_ptr<CommitGate> gate_;
    const WhoisConnection& connection_;
    Store store_;
};

// What a failed exchange leaves in the visit.
QByteArray whoisFailureText();

} // namespace vantorel
