#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace vantorel {

class CommitGate;

// What the capture takes of the dump file: the first MiB.
inline constexpr qsizetype MaxDumpBytes = 1 << 20;

// The environment capture of one visit: reads the dump file that the CGI
// script left, deletes it, and commits the text on the main thread. It runs
// as a pool task; the five-second wait before it is a timer of its starter,
// not a sleeping thread.
class TCountObj {
public:
    // The commit (the visit log's StoreEnv): the captured text, or nothing
    // when the capture failed.
    using Commit = std::function<void(int visit, const std::optional<QByteArray>& text)>;

    TCountObj(int visit, QByteArray dumpFile, std::shared_ptr<CommitGate> gate, Commit commit);

    void Execute();

private:
    int visit_;
    QByteArray dumpFile_;
    std::shared_ptr<CommitGate> gate_;
    Commit commit_;
};

// The text of a dump file: its lines (ended by LF or CR LF, a lone CR
// dropped, the file ending at its first Ctrl-Z), each followed by one CR.
QByteArray capturedText(const QByteArray& file);

// The first MaxDumpBytes of a regular file, opened without following a
// symbolic link; nothing when it is missing, not a regular file or unreadable.
std::optional<QByteArray> readDumpFile(const QByteArray& path);

} // namespace vantorel
