// The descriptor owner closes what it owns exactly once: at its end, when
// given another descriptor, and never a descriptor it moved on or let go.
#include "core/unique_fd.h"

#include <QTest>

#include <fcntl.h>

using namespace vantorel;

namespace {

int openNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

class TestUniqueFd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closesWhatItOwns() {
        const int first = openNull();
        const int second = openNull();
        QVERIFY(first >= 0 && second >= 0);
        int released = -1;
        {
            UniqueFd owner(first);
            UniqueFd moved(std::move(owner));
            QVERIFY(!owner.valid());
            QCOMPARE(moved.get(), first);
            moved.reset(second); // the first is closed now
            QVERIFY(!isOpen(first));
            UniqueFd assigned;
            assigned = std::move(moved);
            QCOMPARE(assigned.get(), second);
            UniqueFd letGo(openNull());
            released = letGo.release();
            QVERIFY(isOpen(second));
        }
        QVERIFY(!isOpen(second));
        QVERIFY(isOpen(released));
        ::close(released);
    }
};

QTEST_GUILESS_MAIN(TestUniqueFd)
#include "test_unique_fd.moc"
