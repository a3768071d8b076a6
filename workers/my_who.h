#pragma once

#include <QByteArray>
#include <QStringBuilder>

#include <functional>
#include <memory>

namespace vantorel {

class CommitGate;
class WhoisConnection;

// The whois worker of one visit: one exchange about the visitor's address,
// then a commit on the main thread. It runs as a pool task; the address and
// the commit are its own for its whole run.
class TWhoObj {
public:
    // The commit of this visit's answer (or "error"), run on the main
    // thread; the starter makes it for the visit, so the answer is all it
    // takes.
    using Commit = std::function<void(const QByteArray& whois)>;

    TWhoObj(QByteArray address, std::shared_ptr<CommitGate> gate, const WhoisConnection& connection,
            Commit commit);

    void Execute();
    // What is sent to the server about `address`.
    static QByteArray queryOf(const QByteArray& address) { return address % "\r\n"; }

private:
    const QByteArray address_;
    const std::shared_ptr<CommitGate> gate_;
    const WhoisConnection& connection_;
    const Commit commit_;
};

// What a failed exchange leaves in the visit.
QByteArray whoisFailureText();

} // namespace vantorel
