#pragma once

#include "core/unique_fd.h"
#include "http/net_address.h"
#include "http/trusted_proxies.h"

#include <QByteArray>
#include <QByteArrayList>

#include <map>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace vantorel {

// The largest dump file the capture takes.
inline constexpr qsizetype MaxDumpBytes = 1 << 20;

// The dump a capture looks for: the one its visitor's call of the script
// left, sent there by the visit's own 302.
struct DumpWanted {
    NetAddress client;
    QByteArray query; // what the 302 sent the script as its query
    qint64 sinceMs;   // wall clock, ms since the epoch: the visit's answer
};

struct DumpsTaken {
    // For each dump wanted, in order: its bytes, when one was found and read.
    std::vector<std::optional<QByteArray>> bytes;
    QByteArrayList notices; // for the status panel (Windows-1251): refusals, sweeps
};

// The folder where the CGI script leaves one file per call, named after the
// dump file with a suffix of its own. The capture of a visit takes only a
// dump whose client and query are its visit's; a dump that no visit takes is
// removed after a minute, and the folder is kept within MaxFiles and
// MaxBytes, oldest first. Each file is read once for its owner, and only
// regular files with one name are read or removed; a file is deleted only
// while it is still the file that was looked at.
//
// Not safe across threads: the captures use it one at a time.
class DumpFolder {
public:
    static constexpr int MaxFiles = 1000;
    static constexpr qint64 MaxBytes = qint64(64) << 20;
    static constexpr qint64 UnclaimedMs = 60'000;
    // A file's time has this much slack before the visit's answer.
    static constexpr qint64 ClockSlackMs = 1'000;

    // `trusted`: the proxies whose forwarding variables name the client, as
    // they do at the intake.
    explicit DumpFolder(TrustedProxies trusted = {}) : trusted_(std::move(trusted)) {}

    // For each of `wanted`, reads and deletes the oldest dump beside
    // `dumpFile` that belongs to it, made between its answer and now; sweeps
    // the folder first. The captures due at one moment share one look at
    // the folder.
    DumpsTaken take(const QByteArray& dumpFile, const std::vector<DumpWanted>& wanted,
                    qint64 nowMs);
    // The sweep alone.
    QByteArrayList sweep(const QByteArray& dumpFile, qint64 nowMs);

private:
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 mtimeMs = 0;
        qint64 size = 0;
        bool finished = false;            // a dump, not the script's file still being written
        std::optional<NetAddress> client; // none when unread or not a dump of the script's
        QByteArray query; // percent-decoded: compared as bytes, however it was escaped
    };
    // The dump file's folder, opened, with its index refreshed and trimmed;
    // none when it cannot be opened (told in `notices` when `tellFolder`).
    UniqueFd lookAt(const QByteArray& dumpFile, qint64 nowMs, QByteArrayList& notices,
                    bool tellFolder);
    // The index made to match the folder as it is now; the folder's files
    // that no capture may read told in `notices`.
    void refresh(int dir, const QByteArray& base, QByteArrayList& notices);
    // Unclaimed dumps removed, and the oldest beyond the folder's limits.
    void trim(int dir, qint64 nowMs, QByteArrayList& notices);
    // The oldest dump of `wanted` in the looked-at folder, read and deleted.
    std::optional<QByteArray> claim(int dir, const DumpWanted& wanted, qint64 nowMs);

    TrustedProxies trusted_;
    QByteArray folder_;                 // what index_ is of
    std::map<QByteArray, Entry> index_; // by file name
};

// Whose call of the script left `dump`: its client, by REMOTE_ADDR and, from
// a trusted proxy, its forwarding variables; and its QUERY_STRING. None when
// it holds no client address.
std::optional<std::pair<NetAddress, QByteArray>> dumpOwner(const QByteArray& dump,
                                                           const TrustedProxies& trusted);

} // namespace vantorel
