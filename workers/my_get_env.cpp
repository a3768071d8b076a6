#include "my_get_env.h"

#include "worker_pool.h"

#include "core/text.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

TCountObj::TCountObj(QByteArray dumpFile, std::shared_ptr<CommitGate> gate, Commit commit,
                     Refused refused)
    : dumpFile_(std::move(dumpFile)), gate_(std::move(gate)), commit_(std::move(commit)),
      refused_(std::move(refused)) {}

void TCountObj::Execute() {
    const DumpTaken dump = takeDumpFile(dumpFile_);
    std::optional<QByteArray> text;
    if (dump.bytes)
        text = capturedText(*dump.bytes);
    try {
        if (!dump.refusal.isEmpty())
            gate_->handOver([&] { refused_(dump.refusal); });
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

namespace {

DumpTaken refused(const char* why) {
    return {std::nullopt, cp1251("Дамп окружения не прочитан: ") + cp1251(why)};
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

} // namespace

DumpTaken takeDumpFile(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    // A folder swapped for a symbolic link would let the capture read, and
    // delete, a file that the folder's writers could not touch themselves.
    const UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return refused("его папка не открывается как папка (нет её или это символическая ссылка)");
    if (name.isEmpty() || name == "." || name == "..")
        return refused("это не файл");
    // Non-blocking so that a planted FIFO cannot hold the task at open().
    const UniqueFd file(
        ::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return {}; // no dump: the capture fails, nothing to say
        if (errno == ELOOP)
            return refused("это символическая ссылка");
        return refused("он не открывается");
    }
    struct stat read {};
    if (::fstat(file.get(), &read) != 0)
        return refused("он не открывается");
    if (!S_ISREG(read.st_mode))
        return refused("это не обычный файл");
    // A second name would be a hard link to a file of someone else's.
    if (read.st_nlink != 1)
        return refused("у файла больше одного имени (жёсткая ссылка)");
    if (read.st_size > MaxDumpBytes)
        return refused("он больше 1 МиБ");
    auto bytes = readAtMost(file.get());
    if (!bytes)
        return refused("он не читается или больше 1 МиБ");
    // Whether the file is gone is not looked at: a file left behind is read
    // again by the next capture. A file put in its place meanwhile stays.
    struct stat now {};
    if (::fstatat(dir.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == read.st_dev && now.st_ino == read.st_ino)
        ::unlinkat(dir.get(), name.constData(), 0);
    return {std::move(bytes), {}};
}

} // namespace vantorel
