// Each store's mapping against its layout: every field's value lands in the
// field of that name and comes back into the same member.
#include "stores/store_layouts.h"
#include "stores/store_value.h"

#include <QHash>
#include <QTest>

using namespace vantorel;

namespace {

// The number reader handed to takeRow. It does not handle text that is no number, so it suits rows
// that rowValues has just made.
qint32 integer(const QByteArray& text) {
    return qint32(storeInteger(text).value());
}

// The values of a row by field name, the key left out.
template <class Record, std::size_t N>
QHash<QByteArray, QByteArray> byName(StoreLayout layout, const FieldMapping<Record> (&mapping)[N],
                                     const Record& record) {
    // The names are taken from the layout and the values from the mapping. Two members swapped in
    // the mapping therefore turn up under each other's names and the comparison with the expected
    // hash fails.
    const QList<QByteArray> values = rowValues(mapping, record);
    QHash<QByteArray, QByteArray> fields;
    for (qsizetype i = 0; i < values.size(); ++i) {
        // The layout starts with the key, which rowValues leaves out, so value i belongs to field
        // i + 1: for a visit, value 0 is the address and field 1 is "Ip".
        const std::string_view name = layout[std::size_t(i) + 1].name;
        fields.insert(QByteArray(name.data(), qsizetype(name.size())), values[i]);
    }
    return fields;
}

} // namespace

// The three tests of shipped mappings go both ways. A record is turned into values and checked by
// field name, then the same values are put in a row and taken into an empty record. The first half
// is needed because a swap of two text members would undo itself on the way back and the second
// half alone would miss it.
class TestStoreMapping : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void visitFieldsByName() {
        // The values differ from one another, so that one landing in the wrong field cannot pass
        // for the right one.
        TVisitRecord v;
        v.IP = "192.0.2.1";
        v.Time = "12:00:00 16/12/2026";
        v.Port = 8080;
        v.Host = "host";
        v.Whois = QByteArray("whois text");
        v.Other = "Header: x\r\n";
        v.Document = "/doc";
        v.Peer = "127.0.0.1";
        v.Query = "q=1";
        v.ReverseName = "crawl.example";
        v.ReverseNameConfirmed = "1";
        const QHash<QByteArray, QByteArray> expected{{"Ip", v.IP},
                                                     {"Time", v.Time},
                                                     {"Port", "8080"},
                                                     {"Host", v.Host},
                                                     {"whois", "whois text"},
                                                     {"other", v.Other},
                                                     {"Document", v.Document},
                                                     {"Peer", v.Peer},
                                                     {"Query", v.Query},
                                                     {"ReverseName", v.ReverseName},
                                                     {"ReverseNameConfirmed", "1"}};
        // The whole hash is compared, so a field added to the layout and the mapping fails here
        // until the expected values name it.
        QCOMPARE(byName(VisitStoreFields, VisitStoreMapping, v), expected);

        ReadRow row;
        row.values = rowValues(VisitStoreMapping, v);
        TVisitRecord back;
        takeRow(VisitStoreMapping, row, back, integer);
        // Both records are compared as rows, which covers the mapped members in one step. The
        // check above has already shown which member stands behind which name.
        QCOMPARE(rowValues(VisitStoreMapping, back), rowValues(VisitStoreMapping, v));
    }

    void hopFieldsByName() {
        // The 17 is the visit's position, stored in the field key1.
        const HopRecord hop{"3", "198.51.100.4", "t", 17, "12:00:00 16.12.2026"};
        const QHash<QByteArray, QByteArray> expected{{"nom", "3"},
                                                     {"ip", "198.51.100.4"},
                                                     {"time", "t"},
                                                     {"key1", "17"},
                                                     {"reused", "12:00:00 16.12.2026"}};
        QCOMPARE(byName(RouteStoreFields, RouteStoreMapping, hop), expected);

        // The visit's position is not read back: the row's mark places it.
        ReadRow row;
        row.values = rowValues(RouteStoreMapping, hop);
        HopRecord back;
        takeRow(RouteStoreMapping, row, back, integer);
        QCOMPARE(back.Nom, hop.Nom);
        QCOMPARE(back.Ip, hop.Ip);
        QCOMPARE(back.Time, hop.Time);
        QCOMPARE(back.Reused, hop.Reused);
        // A new record has 0 here; 17 would mean that takeRow had read key1 back.
        QCOMPARE(back.Visit, 0);
    }

    void envFieldsByName() {
        TEnvRecord env;
        env.KeyName = "name";
        env.KeyValue = QByteArray("A=1\r");
        const QHash<QByteArray, QByteArray> expected{{"KeyName", "name"}, {"KeyValue", "A=1\r"}};
        QCOMPARE(byName(EnvStoreFields, EnvStoreMapping, env), expected);

        ReadRow row;
        row.values = rowValues(EnvStoreMapping, env);
        TEnvRecord back;
        takeRow(EnvStoreMapping, row, back, integer);
        QCOMPARE(back.KeyName, env.KeyName);
        // The value is a memo, so the comparison goes through bytes() and not through the member
        // itself.
        QCOMPARE(back.KeyValue.bytes(), env.KeyValue.bytes());
    }

    // The check that guards the shipped mappings refuses a mapping out of
    // step with its layout.
    void mismatchIsRefused() {
        // The names and kinds both exist in the layout, but in the other order. Values are matched
        // to fields by place, so this would store the name as the value and the value as the name.
        static constexpr FieldMapping<TEnvRecord> swapped[] = {
            {.name = "KeyValue", .memo = &TEnvRecord::KeyValue},
            {.name = "KeyName", .text = &TEnvRecord::KeyName},
        };
        // One field where the layout has two besides the key: KeyValue would have no member.
        static constexpr FieldMapping<TEnvRecord> short_[] = {
            {.name = "KeyName", .text = &TEnvRecord::KeyName}};
        // Names and order are right here; what is wrong is the kind, a number where the layout has
        // a memo.
        static constexpr FieldMapping<TEnvRecord> asInteger[] = {
            {.name = "KeyName", .text = &TEnvRecord::KeyName},
            {.name = "KeyValue", .number = &TEnvRecord::Index},
        };
        // A text field cannot be left in the file: only a memo can.
        static constexpr FieldMapping<TVisitRecord> hostAsMemo[] = {
            {.name = "Ip", .text = &TVisitRecord::IP},
            {.name = "Time", .text = &TVisitRecord::Time},
            {.name = "Port", .number = &TVisitRecord::Port},
            {.name = "Host", .memo = &TVisitRecord::Whois},
            {.name = "whois", .memo = &TVisitRecord::Whois},
            {.name = "other", .text = &TVisitRecord::Other},
            {.name = "Document", .text = &TVisitRecord::Document},
        };
        // The refusals are settled while compiling, so a fitsLayout that came to accept one of
        // these mappings would stop the build and not just fail a test.
        static_assert(!fitsLayout(VisitStoreFields, hostAsMemo));
        static_assert(!fitsLayout(EnvStoreFields, swapped));
        static_assert(!fitsLayout(EnvStoreFields, short_));
        static_assert(!fitsLayout(EnvStoreFields, asInteger));
        static constexpr FieldMapping<TVisitRecord> portAsText[] = {
            {.name = "Ip", .text = &TVisitRecord::IP},
            {.name = "Time", .text = &TVisitRecord::Time},
            {.name = "Port", .text = &TVisitRecord::Host},
            {.name = "Host", .text = &TVisitRecord::Host},
            {.name = "whois", .memo = &TVisitRecord::Whois},
            {.name = "other", .text = &TVisitRecord::Other},
            {.name = "Document", .text = &TVisitRecord::Document},
        };
        static_assert(!fitsLayout(VisitStoreFields, portAsText));
        // The counterpart of the refusals: a check that refused everything would satisfy them all
        // and fail here.
        QVERIFY(fitsLayout(VisitStoreFields, VisitStoreMapping));
    }
};

QTEST_APPLESS_MAIN(TestStoreMapping)
#include "test_store_mapping.moc"
