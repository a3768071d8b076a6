#include "my_get_env.h"

#include "worker_pool.h"

#include <QDateTime>

namespace vantorel {

TCountObj::TCountObj(std::shared_ptr<DumpFolder> dumps, QByteArray dumpFile, DumpWanted wanted,
                     std::shared_ptr<CommitGate> gate, Commit commit, Refused refused)
    : dumps_(std::move(dumps)), dumpFile_(std::move(dumpFile)), wanted_(std::move(wanted)),
      gate_(std::move(gate)), commit_(std::move(commit)), refused_(std::move(refused)) {}

void TCountObj::Execute() {
    const DumpTaken dump = dumps_->take(dumpFile_, wanted_, QDateTime::currentMSecsSinceEpoch());
    std::optional<QByteArray> text;
    if (dump.bytes)
        text = capturedText(*dump.bytes);
    try {
        for (const QByteArray& notice : dump.notices)
            gate_->handOver([&] { refused_(notice); });
        gate_->handOver([&] { commit_(text); });
    } catch (...) {
        // The commit never throws; a hand-over can, when it finds no memory
        // for its event, and so can the refusal's telling. The capture is
        // lost then; nothing may leave a pool task.
    }
}

QByteArray capturedText(const QByteArray& file) {
    QByteArray text;
    text.reserve(file.size() + 1);
    bool openLine = false; // text taken since the last line end
    for (const char c : file) {
        if (c == '\x1A')
            break;
        if (c == '\r')
            continue;
        if (c == '\n') {
            text += '\r';
            openLine = false;
        } else {
            text += c;
            openLine = true;
        }
    }
    if (openLine)
        text += '\r';
    return text;
}

} // namespace vantorel
