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
    // The commit: the captured text, or nothing when the capture failed.
    using Store = std::function<void(int v, const std::optional<QByteArray>& text)>;

    TCountObj(int v, QByteArray dumpFile, std::shared_ptr<CommitGate> gate, Store store);

    void Execute();

private:
    int v_;
    QByteArray dumpFile_;
    std::shared_ptr<CommitGate> gate_;
    Store store_;
};

// The text of a dump file: its lines (ended by LF or CR LF, a lone CR
// dropped, the file ending at its first Ctrl-Z), each followed by one CR.
QByteArray capturedText(const QByteArray& file);

// The first MaxDumpBytes of a regular file, opened without following a
// symbolic link; nothing when it is missing, not a regular file or unreadable.
std::optional<QByteArray> readDumpFile(const QByteArray& path);

} // namespace vantorel
