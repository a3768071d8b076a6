// The write loop: a whole buffer where the descriptor stands or at an offset,
// and a descriptor that takes only a part gives that part's count with errno
// saying why (a torn line of --visits-out is finished from that count).
#include "core/write_all.h"

#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace vantorel;

class TestWriteAll : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeBuffers() {
        QTemporaryFile file;
        QVERIFY(file.open());
        const int fd = int(file.handle());
        const struct {
            QByteArray bytes;
            off_t at; // -1: where the descriptor stands
        } writes[] = {
            {"abcdef", -1}, // a new file
            {"XY", 2},      // in place, the descriptor left where it stands
            {"gh", -1},     // goes on at the end
            {"", 3},        // nothing to write
            {"ij", 10},     // past the end: a hole before it
        };
        for (const auto& w : writes) {
            const auto size = std::size_t(w.bytes.size());
            QCOMPARE(w.at < 0 ? writeAll(fd, w.bytes.constData(), size)
                              : writeAllAt(fd, w.bytes.constData(), size, w.at),
                     size);
        }
        char read[32];
        const ssize_t n = ::pread(fd, read, sizeof read, 0);
        QCOMPARE(QByteArray(read, n), QByteArray("abXYefgh\0\0ij", 12));
    }

    void partOfABuffer() {
        // A non-blocking pipe nobody reads takes what fits, then refuses.
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
        const int capacity = ::fcntl(pipe[1], F_GETPIPE_SZ);
        QVERIFY(capacity > 0);
        const std::string bytes(std::size_t(capacity) * 2, 'x');
        errno = 0;
        QCOMPARE(writeAll(pipe[1], bytes.data(), bytes.size()), std::size_t(capacity));
        QCOMPARE(errno, EAGAIN);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
};

QTEST_GUILESS_MAIN(TestWriteAll)
#include "test_write_all.moc"
