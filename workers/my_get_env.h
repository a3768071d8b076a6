#pragma once

#include "dump_folder.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace vantorel {

class CommitGate;

// The environment captures of the visits due at one moment: each takes the
// dump that its visitor's call of the CGI script left (read and deleted),
// all in one look at the folder, and their texts are committed on the main
// thread in one hand-over. It runs as a pool task; the five-second wait
// before it is a timer of its starter, not a sleeping thread.
class TCountObj {
public:
    // The commit of the i-th visit's capture (the visit log's StoreEnv for
    // that visit, made by the starter): the captured text, or nothing when
    // the capture failed.
    using Commit = std::function<void(std::size_t i, const std::optional<QByteArray>& text)>;
    // Run on the main thread when the dump was refused by a check: why, for
    // the status panel.
    using Refused = std::function<void(const QByteArray& why)>;

    // `dumpFile`: the dump name whose folder holds the script's files.
    TCountObj(std::shared_ptr<DumpFolder> dumps, QByteArray dumpFile,
              std::vector<DumpWanted> wanted, std::shared_ptr<CommitGate> gate, Commit commit,
              Refused refused);

    void Execute();

private:
    const std::shared_ptr<DumpFolder> dumps_;
    const QByteArray dumpFile_;
    const std::vector<DumpWanted> wanted_;
    const std::shared_ptr<CommitGate> gate_;
    const Commit commit_;
    const Refused refused_;
};

// The text of a dump file: its lines (ended by LF or CR LF, a lone CR
// dropped, the file ending at its first Ctrl-Z), each followed by one CR.
QByteArray capturedText(const QByteArray& file);

} // namespace vantorel
