#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace vantorel {

class CommitGate;
class WhoisConnection;

// The whois worker of one visit: one exchange about the visitor's address,
// then a commit on the main thread. It runs as a pool task; the visit index
// and the address are its own for its whole run.
class TWhoObj {
public:
    // The commit, run on the main thread with the answer or "error".
    using Commit = std::function<void(int visit, const QByteArray& whois)>;

    TWhoObj(int visit, QByteArray address, std::shared_ptr<CommitGate> gate,
            const WhoisConnection& connection, Commit commit);

    void Execute();

private:
    int visit_;
    QByteArray address_;
    std::shared_ptr<CommitGate> gate_;
    const WhoisConnection& connection_;
    Commit commit_;
};

// What a failed exchange leaves in the visit.
QByteArray whoisFailureText();

} // namespace vantorel
