#include "dump_folder.h"

#include "core/text.h"
#include "core/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantorel {
namespace {

QByteArray refusal(const char* why) {
    return cp1251("Дамп окружения не прочитан: ") + cp1251(why);
}

qint64 mtimeMs(const struct stat& s) {
    return qint64(s.st_mtim.tv_sec) * 1000 + s.st_mtim.tv_nsec / 1'000'000;
}

// The whole file, or nothing when it cannot be read or is larger than
// MaxDumpBytes (it may have grown since it was looked at).
std::optional<QByteArray> readAtMost(int fd) {
    QByteArray data(MaxDumpBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, std::size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    if (got > MaxDumpBytes)
        return std::nullopt;
    data.truncate(got);
    return data;
}

// The file `name` in `dir`, read whole while it is the regular file of one
// name that was looked at. Non-blocking, so that a FIFO put in its place
// cannot hold the capture at open().
std::optional<QByteArray> readDump(int dir, const QByteArray& name, dev_t device, ino_t inode) {
    const UniqueFd file(
        ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat s {};
    if (file.get() < 0 || ::fstat(file.get(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_nlink != 1 ||
        s.st_dev != device || s.st_ino != inode || s.st_size > MaxDumpBytes)
        return std::nullopt;
    return readAtMost(file.get());
}

// Removes `name` while it is still the file that was looked at; a file put
// in its place meanwhile stays. ENOENT in errno when it was gone already.
bool removeIfUnchanged(int dir, const QByteArray& name, dev_t device, ino_t inode) {
    struct stat now {};
    if (::fstatat(dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (now.st_dev != device || now.st_ino != inode) {
        errno = ENOENT;
        return false;
    }
    return ::unlinkat(dir, name.constData(), 0) == 0;
}

// The value of the line NAME=value; none when no line has that name.
std::optional<QByteArrayView> variable(QByteArrayView dump, QByteArrayView name) {
    qsizetype from = 0;
    while (from < dump.size()) {
        qsizetype end = dump.indexOf('\n', from);
        if (end < 0)
            end = dump.size();
        QByteArrayView line = dump.sliced(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > name.size() && line.startsWith(name) && line[name.size()] == '=')
            return line.sliced(name.size() + 1);
        from = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<NetAddress, QByteArray>> dumpOwner(const QByteArray& dump,
                                                           const TrustedProxies& trusted) {
    const auto remote = variable(dump, "REMOTE_ADDR");
    const auto address = remote ? NetAddress::parse(*remote) : std::nullopt;
    if (!address)
        return std::nullopt;
    const auto listOf = [&](QByteArrayView name) {
        const auto value = variable(dump, name);
        return value ? QList<QByteArray>{value->toByteArray()} : QList<QByteArray>{};
    };
    const ForwardedClient client = forwardedClient(*address, listOf("HTTP_FORWARDED"),
                                                   listOf("HTTP_X_FORWARDED_FOR"), trusted);
    return std::pair{client.client, variable(dump, "QUERY_STRING").value_or("").toByteArray()};
}

void DumpFolder::refresh(int dir, const QByteArray& base, QByteArrayList& notices) {
    const int listed = ::dup(dir);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!folder) {
        if (listed >= 0)
            ::close(listed);
        notices << refusal("его папка не читается");
        return;
    }
    const QByteArray dumps = base + '.';
    const QByteArray unfinished = '.' + base + '.';
    std::map<QByteArray, Entry> now;
    while (const dirent* e = ::readdir(folder)) {
        const QByteArray name(e->d_name);
        const bool finished = name.startsWith(dumps);
        if (!finished && !name.startsWith(unfinished))
            continue;
        struct stat s {};
        if (::fstatat(dir, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (S_ISLNK(s.st_mode) || !S_ISREG(s.st_mode) || s.st_nlink != 1) {
            notices << refusal(S_ISLNK(s.st_mode) ? "это символическая ссылка"
                               : !S_ISREG(s.st_mode)
                                   ? "это не обычный файл"
                                   : "у файла больше одного имени (жёсткая ссылка)");
            continue;
        }
        Entry entry{s.st_dev, s.st_ino, mtimeMs(s), qint64(s.st_size), finished, {}, {}};
        const auto known = index_.find(name);
        if (known != index_.end() && known->second.device == entry.device &&
            known->second.inode == entry.inode && known->second.mtimeMs == entry.mtimeMs &&
            known->second.size == entry.size) {
            now.emplace(name, std::move(known->second));
            continue;
        }
        if (finished && entry.size > MaxDumpBytes) {
            notices << refusal("он больше 1 МиБ");
        } else if (finished) {
            const auto bytes = readDump(dir, name, entry.device, entry.inode);
            if (const auto owner = bytes ? dumpOwner(*bytes, trusted_) : std::nullopt) {
                entry.client = owner->first;
                entry.query = QByteArray::fromPercentEncoding(owner->second);
            }
        }
        now.emplace(name, std::move(entry));
    }
    ::closedir(folder);
    index_ = std::move(now);
}

void DumpFolder::trim(int dir, qint64 nowMs, QByteArrayList& notices) {
    // The index keeps only what may still be there; what is gone is looked
    // at again at the next refresh.
    std::vector<std::map<QByteArray, Entry>::iterator> kept;
    qint64 bytes = 0;
    for (auto it = index_.begin(); it != index_.end();) {
        if (nowMs - it->second.mtimeMs >= UnclaimedMs) {
            removeIfUnchanged(dir, it->first, it->second.device, it->second.inode);
            it = index_.erase(it);
            continue;
        }
        kept.push_back(it);
        bytes += it->second.size;
        ++it;
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return std::pair(a->second.mtimeMs, a->first) < std::pair(b->second.mtimeMs, b->first);
    });
    std::size_t removed = 0;
    while (removed < kept.size() && (int(kept.size() - removed) > MaxFiles || bytes > MaxBytes)) {
        const auto& [name, entry] = *kept[removed++];
        removeIfUnchanged(dir, name, entry.device, entry.inode);
        bytes -= entry.size;
    }
    if (removed > 0)
        notices << cp1251("Папка дампов окружения переполнена (больше 1000 файлов или 64 МиБ): "
                          "старейшие дампы удалены");
    for (std::size_t i = 0; i < removed; ++i)
        index_.erase(kept[i]);
}

namespace {

// The dump file's folder, opened without following a symbolic link at its
// last step: a folder swapped for a link would let the capture read, and
// delete, files that the folder's writers could not touch themselves.
UniqueFd openFolder(const QByteArray& dumpFile, QByteArray& base) {
    const qsizetype slash = dumpFile.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : dumpFile.left(slash);
    base = dumpFile.mid(slash + 1);
    return UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isFileName(const QByteArray& base) {
    return !base.isEmpty() && base != "." && base != "..";
}

} // namespace

UniqueFd DumpFolder::lookAt(const QByteArray& dumpFile, qint64 nowMs, QByteArrayList& notices,
                            bool tellFolder) {
    QByteArray base;
    UniqueFd dir = openFolder(dumpFile, base);
    if (dir.get() < 0 || !isFileName(base)) {
        if (tellFolder)
            notices << refusal(dir.get() < 0 ? "его папка не открывается как папка (нет её или "
                                               "это символическая ссылка)"
                                             : "это не файл");
        return UniqueFd();
    }
    if (folder_ != dumpFile) {
        index_.clear(); // another dump place: nothing known of it
        folder_ = dumpFile;
    }
    refresh(dir.get(), base, notices);
    trim(dir.get(), nowMs, notices);
    // Told once a look, however many files say the same.
    std::sort(notices.begin(), notices.end());
    notices.erase(std::unique(notices.begin(), notices.end()), notices.end());
    return dir;
}

DumpsTaken DumpFolder::take(const QByteArray& dumpFile, const std::vector<DumpWanted>& wanted,
                            qint64 nowMs) {
    DumpsTaken out;
    out.bytes.resize(wanted.size());
    const UniqueFd dir = lookAt(dumpFile, nowMs, out.notices, true);
    if (dir.get() < 0)
        return out;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        out.bytes[i] = claim(dir.get(), wanted[i], nowMs);
    return out;
}

std::optional<QByteArray> DumpFolder::claim(int dir, const DumpWanted& wanted, qint64 nowMs) {
    const QByteArray query = QByteArray::fromPercentEncoding(wanted.query);
    std::vector<std::pair<qint64, QByteArray>> mine; // by time, then name
    for (const auto& [name, e] : index_) {
        if (e.finished && e.client == wanted.client && e.query == query &&
            e.mtimeMs >= wanted.sinceMs - ClockSlackMs && e.mtimeMs <= nowMs + ClockSlackMs)
            mine.emplace_back(e.mtimeMs, name);
    }
    std::sort(mine.begin(), mine.end());
    for (const auto& [time, name] : mine) {
        const Entry entry = index_.at(name);
        auto bytes = readDump(dir, name, entry.device, entry.inode);
        if (!bytes)
            continue;
        // A dump that cannot be deleted is still this visit's, and no
        // other visit's: the index forgets it.
        const bool gone = removeIfUnchanged(dir, name, entry.device, entry.inode);
        if (!gone && errno == ENOENT)
            continue; // taken from under us
        index_.erase(name);
        return bytes;
    }
    return std::nullopt;
}

QByteArrayList DumpFolder::sweep(const QByteArray& dumpFile, qint64 nowMs) {
    // A missing folder is told by the captures, when a visit needs it.
    QByteArrayList notices;
    lookAt(dumpFile, nowMs, notices, false);
    return notices;
}

} // namespace vantorel
