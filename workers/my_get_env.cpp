#include "my_get_env.h"

#include "worker_pool.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

TCountObj::TCountObj(int visit, QByteArray dumpFile, std::shared_ptr<CommitGate> gate,
                     Commit commit)
    : visit_(visit), dumpFile_(std::move(dumpFile)), gate_(std::move(gate)),
      commit_(std::move(commit)) {}

void TCountObj::Execute() {
    std::optional<QByteArray> text;
    if (const auto file = readDumpFile(dumpFile_)) {
        text = capturedText(*file);
        // Whether the file is gone is not looked at: a file left behind is
        // read again by the next capture.
        ::unlink(dumpFile_.constData());
    }
    try {
        gate_->handOver([&] { commit_(visit_, text); });
    } catch (...) {
        // The row could not be stored: the run ends without a message.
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

std::optional<QByteArray> readDumpFile(const QByteArray& path) {
    // Non-blocking so that a planted FIFO cannot hold the task at open().
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QByteArray data(MaxDumpBytes, Qt::Uninitialized);
        qsizetype got = 0;
        bool failed = false;
        while (got < MaxDumpBytes) {
            const ssize_t n = ::read(fd, data.data() + got, std::size_t(MaxDumpBytes - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (!failed) {
            data.truncate(got);
            bytes = std::move(data);
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace vantorel
