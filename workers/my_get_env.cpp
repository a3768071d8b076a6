#include "my_get_env.h"

#include "worker_pool.h"

#include <QDateTime>

namespace vantorel {

TCountObj::TCountObj(std::shared_ptr<DumpFolder> dumps, QByteArray dumpFile,
                     std::vector<DumpWanted> wanted, std::shared_ptr<CommitGate> gate,
                     Commit commit, Refused refused)
    : dumps_(std::move(dumps)), dumpFile_(std::move(dumpFile)), wanted_(std::move(wanted)),
      gate_(std::move(gate)), commit_(std::move(commit)), refused_(std::move(refused)) {}

void TCountObj::Execute() {
    const DumpsTaken dumps = dumps_->take(dumpFile_, wanted_, QDateTime::currentMSecsSinceEpoch());
    std::vector<std::optional<QByteArray>> texts(dumps.bytes.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (dumps.bytes[i])
            texts[i] = capturedText(*dumps.bytes[i]);
    }
    try {
        gate_->handOver([&] {
            for (const QByteArray& notice : dumps.notices)
                refused_(notice);
            for (std::size_t i = 0; i < texts.size(); ++i)
                commit_(i, texts[i]);
        });
    } catch (...) {
        // The commits never throw; a hand-over can, when it finds no memory
        // for its event. The captures are lost then; nothing may leave a
        // pool task.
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
