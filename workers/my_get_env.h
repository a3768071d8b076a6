#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace vantorel {

class CommitGate;

// The largest dump file the capture takes.
inline constexpr qsizetype MaxDumpBytes = 1 << 20;

// The environment capture of one visit: reads the dump file that the CGI
// script left, deletes it, and commits the text on the main thread. It runs
// as a pool task; the five-second wait before it is a timer of its starter,
// not a sleeping thread.
class TCountObj {
public:
    // The commit (the visit log's StoreEnv for this visit, made by the
    // starter): the captured text, or nothing when the capture failed.
    using Commit = std::function<void(const std::optional<QByteArray>& text)>;
    // Run on the main thread when the dump was refused by a check: why, for
    // the status panel.
    using Refused = std::function<void(const QByteArray& why)>;

    TCountObj(QByteArray dumpFile, std::shared_ptr<CommitGate> gate, Commit commit,
              Refused refused);

    void Execute();

private:
    const QByteArray dumpFile_;
    const std::shared_ptr<CommitGate> gate_;
    const Commit commit_;
    const Refused refused_;
};

// The text of a dump file: its lines (ended by LF or CR LF, a lone CR
// dropped, the file ending at its first Ctrl-Z), each followed by one CR.
QByteArray capturedText(const QByteArray& file);

// What a capture found at the dump path.
struct DumpTaken {
    std::optional<QByteArray> bytes; // the file's bytes, when it was there and passed every check
    QByteArray refusal;              // why it was not read (Windows-1251); empty when missing
};

// Reads the dump file and deletes it. The folder is opened without following
// a symbolic link at its last step, and the file relative to it: it must be a
// regular file, not a link of either kind, of at most MaxDumpBytes. It is
// deleted only while it is still the file that was read. When a check fails
// nothing is read or deleted.
DumpTaken takeDumpFile(const QByteArray& path);

} // namespace vantorel
