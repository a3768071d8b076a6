// The whois worker through the investigations: each visit its own answer,
// commits as exchanges end, and the close that stores unfinished visits.
#include "workers/investigations.h"
#include "workers/my_who.h"
#include "workers/whois_connection.h"

#include "core/failure.h"
#include "core/visit_log.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace vantorel;

namespace {

// Answers "<host>:<port> <query>"; queries for `held` wait until released,
// and a query for 192.0.2.99 fails.
class FakeWhois : public WhoisConnection {
public:
    QByteArray exchange(const Settings::WhoisServer& server,
                        const QByteArray& query) const override {
        ++started;
        if (query.startsWith(held))
            release.acquire();
        ++finished;
        if (query == "192.0.2.99\r\n")
            throw Failure("unreachable");
        return server.Host + ':' + QByteArray::number(server.Port) + ' ' + query;
    }
    QByteArray held = "192.0.2.1";
    mutable QSemaphore release;
    mutable std::atomic<int> started{0};
    mutable std::atomic<int> finished{0};
};

} // namespace

class TestWhoisWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachVisitGetsItsOwnAnswerWhenItEnds() {
        FakeWhois fake;
        VisitLog log;
        log.settingsToChange().setWhoisServer({"whois.test", 4343});
        Investigations investigations(log);
        investigations.setWhoisConnection(fake);
        QSignalSpy changed(&log, &VisitLog::visitChanged);

        investigations.startWhois({0, 0}, "192.0.2.1"); // held
        investigations.startWhois({0, 1}, "192.0.2.2");
        investigations.startWhois({0, 2}, "192.0.2.99"); // fails
        // A change of the server does not reach an exchange under way.
        QTRY_COMPARE(fake.started.load(), 3);
        QTRY_COMPARE(changed.size(), 2); // the two others have committed
        log.settingsToChange().setWhoisServer({"other.test", 43});
        fake.release.release();
        QTRY_COMPARE(changed.size(), 3);

        const auto& visits = log.tables().Visits;
        QCOMPARE(visits[0].Whois.bytes(), QByteArray("whois.test:4343 192.0.2.1\r\n"));
        QCOMPARE(visits[1].Whois.bytes(), QByteArray("whois.test:4343 192.0.2.2\r\n"));
        QCOMPARE(visits[2].Whois.bytes(), whoisFailureText());
        QCOMPARE(changed.last().first().toInt(), 0); // the held visit commits last
        investigations.close();
    }

    void closeStoresUnfinishedVisitsAsErrorInVisitOrder() {
        QTemporaryDir dir;
        QVERIFY(QDir::setCurrent(dir.path()));
        FakeWhois fake;
        VisitLog log;
        log.LoadStores();
        Investigations investigations(log);
        investigations.setWhoisConnection(fake);
        QSignalSpy changed(&log, &VisitLog::visitChanged);

        fake.held = "192.0.2.";
        for (const QByteArray address : {"192.0.2.5", "198.51.100.6", "192.0.2.7"}) {
            TVisitRecord visit;
            visit.IP = address;
            investigations.startWhois(log.visit(*log.openVisit(visit)), address);
        }
        QTRY_COMPARE(fake.started.load(), 3);
        QTRY_COMPARE(changed.size(), 1); // the second is answered before the close
        investigations.close();
        log.writeWaiting(); // as the program's close does
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.at(1).first().toInt(), 0);
        QCOMPARE(changed.at(2).first().toInt(), 2);
        const auto& visits = log.tables().Visits;
        QCOMPARE(visits[0].Whois.bytes(), whoisFailureText());
        QVERIFY(visits[1].Whois.bytes().endsWith("198.51.100.6\r\n"));
        QCOMPARE(visits[2].Whois.bytes(), whoisFailureText());
        // Keys follow the visits' arrival; each answer completes its own visit.
        const LogStores& stores = log.stores();
        for (int p = 0; p < 3; ++p)
            QCOMPARE(stores.visitKey(p), p + 1);
        {
            VisitLog again;
            again.LoadStores();
            QCOMPARE(again.tables().Visits[0].Whois.bytes(), whoisFailureText());
            QCOMPARE(again.tables().Visits[1].Whois.bytes(), visits[1].Whois.bytes());
            QCOMPARE(again.tables().Visits[2].Whois.bytes(), whoisFailureText());
        }

        // Exchanges that end after the close commit nothing.
        fake.release.release(2);
        QTRY_COMPARE(fake.finished.load(), 3);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(visits[0].Whois.bytes(), whoisFailureText());
    }
};

QTEST_GUILESS_MAIN(TestWhoisWorker)
#include "test_whois_worker.moc"
