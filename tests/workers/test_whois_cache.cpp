// The reuse of whois answers: per address, for a while, a bounded number,
// and one exchange for a burst.
#include "workers/whois_cache.h"

#include "core/failure.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace vantorel;

namespace {

// Answers "answer to <query>" and counts the exchanges; `hold` keeps each
// exchange waiting until released, `failing` makes the next ones fail.
class CountingWhois : public WhoisConnection {
public:
    QByteArray exchange(const Settings::WhoisServer&, const QByteArray& query) const override {
        ++asked;
        if (hold)
            released.acquire();
        if (failing)
            throw Failure("refused");
        return "answer to " + query;
    }
    mutable std::atomic<int> asked{0};
    mutable QSemaphore released;
    bool hold = false;
    std::atomic<bool> failing{false};
};

const Settings::WhoisServer Server{"whois.example", 43};

} // namespace

class TestWhoisCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answerReusedPerAddressAndServer() {
        CountingWhois inner;
        const CachedWhoisConnection cache(inner);
        QCOMPARE(cache.known(Server, "192.0.2.7\r\n"), std::nullopt);
        QCOMPARE(cache.exchange(Server, "192.0.2.7\r\n"), QByteArray("answer to 192.0.2.7\r\n"));
        // At hand without an exchange, for the same server only.
        QCOMPARE(cache.known(Server, "192.0.2.7\r\n"), QByteArray("answer to 192.0.2.7\r\n"));
        QCOMPARE(cache.known({"other.example", 43}, "192.0.2.7\r\n"), std::nullopt);
        QCOMPARE(cache.exchange(Server, "192.0.2.7\r\n"), QByteArray("answer to 192.0.2.7\r\n"));
        QCOMPARE(inner.asked.load(), 1);
        QCOMPARE(cache.exchange(Server, "192.0.2.8\r\n"), QByteArray("answer to 192.0.2.8\r\n"));
        QCOMPARE(cache.exchange({"other.example", 43}, "192.0.2.7\r\n"),
                 QByteArray("answer to 192.0.2.7\r\n"));
        QCOMPARE(inner.asked.load(), 3);
    }

    void burstAsksOnce() {
        CountingWhois inner;
        inner.hold = true;
        const CachedWhoisConnection cache(inner);
        std::vector<QByteArray> answers(20);
        std::vector<std::unique_ptr<QThread>> visits;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            visits.emplace_back(
                QThread::create([&, i] { answers[i] = cache.exchange(Server, "192.0.2.7\r\n"); }));
            visits.back()->start();
        }
        QTRY_COMPARE(inner.asked.load(), 1);
        QTest::qWait(100); // every visit has come to wait for the one exchange
        inner.released.release();
        for (auto& visit : visits)
            QVERIFY(visit->wait(10'000));
        QCOMPARE(inner.asked.load(), 1);
        for (const QByteArray& answer : answers)
            QCOMPARE(answer, QByteArray("answer to 192.0.2.7\r\n"));
    }

    void failureNotKept() {
        CountingWhois inner;
        inner.failing = true;
        const CachedWhoisConnection cache(inner);
        QVERIFY_THROWS_EXCEPTION(Failure, cache.exchange(Server, "192.0.2.7\r\n"));
        inner.failing = false;
        QCOMPARE(cache.exchange(Server, "192.0.2.7\r\n"), QByteArray("answer to 192.0.2.7\r\n"));
        QCOMPARE(inner.asked.load(), 2);
    }

    void oldAnswersForgotten() {
        CountingWhois inner;
        WhoisCacheLimits limits;
        limits.keepMs = 300;
        limits.maxAnswers = 2;
        const CachedWhoisConnection cache(inner, limits);
        // The oldest of three goes first.
        for (const char* a : {"192.0.2.1\r\n", "192.0.2.2\r\n", "192.0.2.3\r\n"})
            cache.exchange(Server, a);
        cache.exchange(Server, "192.0.2.3\r\n");
        cache.exchange(Server, "192.0.2.2\r\n");
        QCOMPARE(inner.asked.load(), 3);
        cache.exchange(Server, "192.0.2.1\r\n");
        QCOMPARE(inner.asked.load(), 4);
        // After the keeping time every address is asked again.
        QTest::qWait(400);
        QCOMPARE(cache.known(Server, "192.0.2.2\r\n"), std::nullopt);
        cache.exchange(Server, "192.0.2.1\r\n");
        QCOMPARE(inner.asked.load(), 5);
    }
};

QTEST_GUILESS_MAIN(TestWhoisCache)
#include "test_whois_cache.moc"
