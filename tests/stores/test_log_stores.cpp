// The stores across restarts: first start, rows going back to their own
// visits whatever order they were appended in, keys, route slots, and what a
// failed start-up does to the files.
#include "core/data_packet.h"
#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vantorel;

namespace {

// One run of the program: a fresh log whose stores are loaded from the
// working directory.
struct Run {
    std::unique_ptr<VisitLog> log = std::make_unique<VisitLog>();
    QByteArray failure;

    Run() {
        try {
            log->LoadStores();
        } catch (const Failure& f) {
            failure = f.text();
        }
    }
    VisitTables& tables() { return VisitLogTestAccess::tables(*log); }
    LogStores& stores() { return VisitLogTestAccess::stores(*log); }

    int takeVisit(const QByteArray& ip) {
        const int p = ++tables().VisitIndex;
        TVisitRecord& v = tables().Visits.at(p);
        v.IP = ip;
        v.Time = "12:00:00 16/12/2026";
        v.Port = 8080;
        v.Other = "Host: example\r\n";
        v.Document = "/" + ip;
        return p;
    }
    void storeVisit(int p, const QByteArray& whois) {
        tables().Visits.at(p).Whois = whois;
        stores().appendVisit(p, tables().Visits[p]);
    }
    void storeEnv(int p, const QByteArray& value) {
        tables().EnvDumps.at(p).KeyValue = value;
        stores().appendEnv(p, tables().EnvDumps[p]);
    }
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 rowCount(const QByteArray& file, StoreLayout layout) {
    QByteArray data = file;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return readPacket(buffer, layout, [](PacketRow&) {}).rows;
}

QByteArray failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& f) {
        return f.text();
    }
    return {};
}

} // namespace

class TestLogStores : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup() { dir_.reset(); }

    void firstStartCreatesEmptyStores() {
        {
            Run run;
            QCOMPARE(run.failure, QByteArray());
            for (const char* name : {"Data/info.xml", "Data/inTrace.xml", "Data/env.xml"})
                QVERIFY2(QFile::exists(QString::fromLatin1(name)), name);
            QCOMPARE(run.tables().VisitIndex, -1);
            const int p = run.takeVisit("192.0.2.1");
            run.storeVisit(p, "whois");
            QCOMPARE(run.stores().visitKey(p), 1);
        }
        Run again;
        QCOMPARE(again.failure, QByteArray());
        QCOMPARE(again.tables().VisitIndex, 0);
    }

    // Whois answers and captures end in any order, and a visit may never get
    // its visit row (closed before its whois ended). After restarts each
    // visit has its own rows, and a later visit that takes the position of
    // an earlier run's visit without a row does not inherit that one's rows.
    void rowsGoBackToTheirVisits() {
        {
            Run run;
            const int a = run.takeVisit("192.0.2.1");
            const int b = run.takeVisit("192.0.2.2");
            const int orphan = run.takeVisit("192.0.2.3");
            run.stores().appendHop(b, {"0", "198.51.100.2", "b0", b});
            run.storeEnv(b, "env b");
            run.storeVisit(b, "whois b");
            run.stores().appendHop(orphan, {"0", "198.51.100.3", "orphan0", orphan});
            run.storeEnv(orphan, "env orphan");
            run.stores().appendHop(a, {"0", "198.51.100.1", "a0", a});
            run.stores().appendHop(a, {"1", "203.0.113.1", "a1", a});
            run.storeEnv(a, "env a");
            run.storeVisit(a, "whois a");
        }
        {
            Run run;
            QCOMPARE(run.failure, QByteArray());
            QCOMPARE(run.tables().VisitIndex, 1);
            const TVisitRecord& a = run.tables().Visits[0];
            QCOMPARE(a.IP, QByteArray("192.0.2.1"));
            QCOMPARE(a.Whois, QByteArray("whois a"));
            QCOMPARE(run.tables().Routes[0].Time[0], QByteArray("a0"));
            QCOMPARE(run.tables().Routes[0].Ip[1], QByteArray("203.0.113.1"));
            QCOMPARE(run.tables().EnvDumps[0].KeyValue, QByteArray("env a"));
            QCOMPARE(run.stores().visitKey(0), 2);
            QCOMPARE(run.tables().Visits[1].Whois, QByteArray("whois b"));
            QCOMPARE(run.tables().Routes[1].Time[0], QByteArray("b0"));
            QCOMPARE(run.tables().Routes[1].Nom[1], QByteArray());
            QCOMPARE(run.tables().EnvDumps[1].KeyValue, QByteArray("env b"));
            QCOMPARE(run.tables().EnvDumps[1].Index, 1);
            QCOMPARE(run.stores().visitKey(1), 1);

            const int c = run.takeVisit("192.0.2.4");
            QCOMPARE(c, 2);
            QCOMPARE(run.tables().Routes[c].Nom[0], QByteArray());
            QCOMPARE(run.tables().EnvDumps[c].KeyValue, QByteArray());
            run.stores().appendHop(c, {"0", "198.51.100.4", "c0", c});
            run.storeVisit(c, "whois c");
            QCOMPARE(run.stores().visitKey(c), 3); // keys go on
        }
        Run run;
        QCOMPARE(run.tables().VisitIndex, 2);
        QCOMPARE(run.tables().Visits[2].IP, QByteArray("192.0.2.4"));
        QCOMPARE(run.tables().Routes[2].Time[0], QByteArray("c0"));
        QCOMPARE(run.tables().EnvDumps[2].KeyValue, QByteArray());
        // The orphan's rows stay in the files.
        QCOMPARE(rowCount(readFile(QStringLiteral("Data/inTrace.xml")), RouteStoreFields), 5);
        QCOMPARE(rowCount(readFile(QStringLiteral("Data/env.xml")), EnvStoreFields), 3);
    }

    void hopSlots() {
        {
            Run run;
            const int p = run.takeVisit("192.0.2.1");
            run.stores().appendHop(p, {"-1", "0.0.0.0", "failed", p});
            run.stores().appendHop(p, {"1", "198.51.100.1", "one", p});
            run.stores().appendHop(p, {"40", "198.51.100.40", "forty", p});
            run.stores().appendHop(p, {"41", "198.51.100.41", "too far", p});
            run.storeVisit(p, "w");
        }
        Run run;
        QCOMPARE(run.failure, QByteArray());
        const TRouteRecord& route = run.tables().Routes[0];
        QCOMPARE(route.Nom[0], QByteArray("-1"));
        QCOMPARE(route.Time[0], QByteArray("failed"));
        QCOMPARE(route.Ip[1], QByteArray("198.51.100.1"));
        QCOMPARE(route.Time[40], QByteArray("forty"));
    }

    void valuesComeBackAsStored() {
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        {
            Run run;
            const int p = run.takeVisit("192.0.2.1");
            run.tables().Visits.at(p).Document = "/a/very/long/document/name.html";
            run.tables().Visits.at(p).Other = QByteArray(all).append(all);
            run.storeVisit(p, all);
            run.storeEnv(p, cp1251("ПУТЬ=/bin\r"));
        }
        Run run;
        const TVisitRecord& v = run.tables().Visits[0];
        QCOMPARE(v.Whois, all);
        QCOMPARE(v.Other, QByteArray(all).append(all));
        QCOMPARE(v.Document, QByteArray("/a/very/long/documen"));
        QCOMPARE(v.Port, 8080);
        QCOMPARE(run.tables().EnvDumps[0].KeyValue, cp1251("ПУТЬ=/bin\r"));
    }

    // A store that failed to load refuses appends; one skipped after it
    // keeps its old file under a dated name before its first save.
    void failedStartUp_data() {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QByteArray>("failure");
        QTest::newRow("visit store missing")
            << QStringLiteral("Data/info.xml") << QByteArray("Cannot open file ./Data/info.xml");
        QTest::newRow("hop number not whole")
            << QStringLiteral("Data/inTrace.xml") << QByteArray("'x' is not a valid integer value");
    }
    void failedStartUp() {
        QFETCH(QString, broken);
        QFETCH(QByteArray, failure);
        {
            Run run;
            const int p = run.takeVisit("192.0.2.1");
            run.stores().appendHop(p, {"x", "198.51.100.1", "bad", p});
            run.storeEnv(p, "old env");
            run.storeVisit(p, "whois");
        }
        if (broken.endsWith(u"info.xml"))
            QVERIFY(QFile::remove(broken));
        const QByteArray oldEnv = readFile(QStringLiteral("Data/env.xml"));

        Run run;
        QCOMPARE(run.failure, failure);
        const int p = run.takeVisit("192.0.2.9");
        const bool visitsFailed = broken.endsWith(u"info.xml");
        QCOMPARE(run.tables().VisitIndex, visitsFailed ? 0 : 1);
        Store failed = visitsFailed ? Store::Visits : Store::Routes;
        const QByteArray refused = failureOf([&] {
            if (failed == Store::Visits)
                run.storeVisit(p, "w");
            else
                run.stores().appendHop(p, {"0", "198.51.100.9", "t", p});
        });
        QVERIFY2(refused.endsWith("Cannot perform this operation on a closed dataset"),
                 refused.constData());

        QSignalSpy status(run.log.get(), &VisitLog::statusChanged);
        run.storeEnv(p, "new env");
        QCOMPARE(status.size(), 1);
        const QStringList kept =
            QDir(QStringLiteral("Data")).entryList({QStringLiteral("env.xml.*")});
        QCOMPARE(kept.size(), 1);
        QVERIFY(fromCp1251(status[0][0].toByteArray()).contains(kept[0]));
        QCOMPARE(readFile(QStringLiteral("Data/") + kept[0]), oldEnv);
        QCOMPARE(rowCount(readFile(QStringLiteral("Data/env.xml")), EnvStoreFields), 1);
    }

private:
    enum class Store { Visits, Routes };
};

QTEST_GUILESS_MAIN(TestLogStores)
#include "test_log_stores.moc"
