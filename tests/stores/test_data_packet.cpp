// The store file format on its own: values that must come back byte for
// byte, in the fast reading too, files cut at any byte, and appends torn at
// any byte, which both readings read alike.
#include "stores/data_packet.h"
#include "stores/row_line_reader.h"
#include "stores/store_file.h"
#include "stores/store_value.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamWriter>

using namespace vantorel;

namespace {

QByteArray allBytes() {
    QByteArray bytes(256, '\0');
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    return bytes;
}

struct Scanned {
    PacketScan scan;
    QList<PacketRow> rows;
};

Scanned scan(const QByteArray& file, StoreLayout layout = EnvStoreFields,
             PacketReading reading = PacketReading::Fast) {
    QByteArray data = file;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    Scanned result;
    result.scan = readPacket(
        buffer, layout, [&](PacketRow& row) { result.rows.append(row); }, {}, reading);
    return result;
}

// What a reading of a file gave, to compare with the reference reading's.
QList<QByteArray> described(const QByteArray& file, PacketReading reading) {
    const Scanned read = scan(file, EnvStoreFields, reading);
    QList<QByteArray> lines{QByteArray::number(int(read.scan.outcome)),
                            QByteArray::number(read.scan.nextKey),
                            QByteArray::number(read.scan.rowsEnd),
                            QByteArray::number(read.scan.damagedRows), read.scan.damage.toUtf8()};
    for (const PacketRow& row : read.rows)
        lines << QByteArray::number(row.key) + ' ' + row.mark + ": " + row.values.join('|');
    return lines;
}

PacketRow envRow(qint64 key, const QByteArray& value) {
    return PacketRow{key, "run-" + QByteArray::number(key - 1), {"", value}};
}

// A small store whose rows hold markup, line ends, Cyrillic (two bytes each in
// the file) and a byte outside the code page, so that byte and character
// offsets differ.
QList<PacketRow> fixtureRows() {
    return {envRow(1, "PATH=/bin\r\"quoted\" <b>&amp;</b>"), envRow(2, "\xcf\xf0\xee\xea\xf1\xe8"),
            envRow(3, QByteArray("\x00\x98\x7f]]>/>", 8))};
}

QByteArray fixtureFile() {
    QByteArray file = packetHeader(EnvStoreFields, 1);
    for (const PacketRow& row : fixtureRows())
        file += packetRow(EnvStoreFields, row);
    return file + packetTrailer();
}

// A row line as Qt's XML writer makes it: the form the files have always had,
// which other readers of them take.
QByteArray qtWriterRow(StoreLayout layout, const PacketRow& row) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    const auto name = [](std::string_view text) {
        return QString::fromLatin1(text.data(), qsizetype(text.size()));
    };
    w.writeStartElement(QStringLiteral("ROW"));
    w.writeAttribute(name(row.completes ? CompletesAttribute : MarkAttribute),
                     encodeStoreValue(row.mark));
    if (!row.completes)
        w.writeAttribute(name(layout[0].name), QString::number(row.key));
    for (qsizetype i = 0; i < row.values.size(); ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        const QByteArray& value = row.values[i];
        if (field.kind != FieldKind::Memo &&
            !((row.completes || field.kind == FieldKind::Own) && value.isEmpty())) {
            w.writeAttribute(name(field.name), encodeStoreValue(cutToField(field, value)));
            if (!field.whole.empty() && value.size() > TextFieldSize)
                w.writeAttribute(name(field.whole), encodeStoreValue(value));
        }
    }
    for (qsizetype i = 0; i < row.values.size(); ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        if (field.kind == FieldKind::Memo && !row.values[i].isEmpty()) {
            w.writeStartElement(name(field.name));
            w.writeCDATA(encodeStoreValue(row.values[i]));
            w.writeEndElement();
        }
    }
    w.writeEndElement();
    w.writeCharacters(QStringLiteral("\n"));
    return out;
}

} // namespace

class TestDataPacket : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyByteComesBack_data() {
        QTest::addColumn<int>("field");
        QTest::newRow("memo") << 1;
        QTest::newRow("text") << 0;
    }
    void everyByteComesBack() {
        QFETCH(int, field);
        const QByteArray bytes = allBytes();
        // A text field keeps 20 bytes, so the bytes go in slices of 20.
        const qsizetype slice = field == 0 ? TextFieldSize : bytes.size();
        QByteArray file = packetHeader(EnvStoreFields, 1);
        QList<QByteArray> sent;
        RowLineReader fast;
        for (qsizetype at = 0; at < bytes.size(); at += slice) {
            PacketRow row = envRow(sent.size() + 1, "");
            row.values[field] = bytes.mid(at, slice);
            sent.append(row.values[field]);
            const QByteArray line = packetRow(EnvStoreFields, row);
            file += line;
            // pugixml takes the line, so that the fast reading reads it,
            // unless an attribute's value holds a '<'.
            QCOMPARE(fast.read(line), field == 1 || !sent.last().contains('<'));
        }
        file += packetTrailer();
        const Scanned read = scan(file);
        QCOMPARE(read.scan.outcome, PacketScan::Outcome::Whole);
        QCOMPARE(read.rows.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i)
            QCOMPARE(read.rows[i].values[field], sent[i]);
    }

    void textFieldKeepsTwentyBytes() {
        const QByteArray row =
            packetRow(EnvStoreFields, PacketRow{1, "m-0", {"0123456789abcdefghijKLMN", "memo"}});
        const Scanned read = scan(packetHeader(EnvStoreFields, 1) + row + packetTrailer());
        QCOMPARE(read.rows.value(0).values.value(0), QByteArray("0123456789abcdefghij"));
    }

    // Every byte, markup and the end of a CDATA section in each kind of field
    // and row, written as they always were.
    void rowLinesKeepTheirForm() {
        const QByteArray bytes = allBytes();
        const QByteArray markup = "<a href=\"x\">&amp;]]>]]]>' \t\r\n</a>";
        const QList<std::pair<StoreLayout, PacketRow>> rows{
            {EnvStoreFields, PacketRow{7, markup, {markup, bytes + markup}}},
            {EnvStoreFields, PacketRow{0, "m-1", {"", bytes}, true}},
            {VisitStoreFields, PacketRow{-3,
                                         bytes.first(40),
                                         {bytes.sliced(30, 40), markup, "80", "", bytes, markup,
                                          bytes.sliced(100, 50), ""}}},
            {RouteStoreFields, PacketRow{1, "m-2", {"0", markup + markup, "", "4", markup}}},
            // The most a byte can take, in every place: the room made for a
            // row must hold it.
            {EnvStoreFields, PacketRow{2,
                                       QByteArray(64, '"'),
                                       {QByteArray(500, '"'), QByteArray("]]>").repeated(200)}}},
            {VisitStoreFields, PacketRow{3,
                                         "m-3",
                                         {QByteArray(100, '"'), QByteArray(300, '&'), "80", "",
                                          QByteArray(300, '\x01'), QByteArray(200, '>')}}},
        };
        for (const auto& [layout, row] : rows)
            QCOMPARE(packetRow(layout, row), qtWriterRow(layout, row));
        // Values shorter than the bytes taken together, with a byte of each
        // kind in every place.
        for (int n = 1; n <= 17; ++n)
            for (int k = 0; k < n; ++k)
                for (const char c : {'"', '<', '\x01', '\xe9', '\0', '\x7f'}) {
                    QByteArray value(n, 'a');
                    value[k] = c;
                    const PacketRow row{k, value, {value, value}};
                    QCOMPARE(packetRow(EnvStoreFields, row), qtWriterRow(EnvStoreFields, row));
                }
    }

    // An address longer than its field: the field keeps its 20 bytes for other
    // readers of the file, the whole address comes back beside it. Rows
    // without it read as they always did, and a field changed by another
    // program alone is not overruled.
    void longAddressKeptWhole() {
        const QByteArray address = "2001:db8:1234:5678:9abc:def0:1234:5678";
        PacketRow visit{1, "m-0", QList<QByteArray>(7)};
        visit.values[0] = address;
        const QByteArray line = packetRow(VisitStoreFields, visit);
        QVERIFY2(line.contains(" Ip=\"2001:db8:1234:5678:9\" Ip_whole=\"" + address + '"'),
                 line.constData());
        PacketRow hop{1, "m-0", {"0", address, "t", "0"}};
        const QByteArray file = packetHeader(VisitStoreFields, 1) + line +
                                "<ROW visit=\"m-1\" key1=\"2\" Ip=\"192.0.2.1\"/>\n"
                                "<ROW visit=\"m-2\" key1=\"3\" Ip=\"2001:db8:1234:5678:9\"/>\n"
                                "<ROW visit=\"m-3\" key1=\"4\" Ip=\"2001:db8:9999:5678:9\" "
                                "IP_WHOLE=\"" +
                                address + "\"/>\n" + packetTrailer();
        const Scanned read = scan(file, VisitStoreFields);
        QCOMPARE(read.scan.outcome, PacketScan::Outcome::Whole);
        QCOMPARE(read.rows.size(), 4);
        QCOMPARE(read.rows[0].values[0], address);
        QCOMPARE(read.rows[1].values[0], QByteArray("192.0.2.1"));
        QCOMPARE(read.rows[2].values[0], QByteArray("2001:db8:1234:5678:9"));
        QCOMPARE(read.rows[3].values[0], QByteArray("2001:db8:9999:5678:9"));

        const QByteArray hopLine = packetRow(RouteStoreFields, hop);
        const Scanned hops =
            scan(packetHeader(RouteStoreFields, 1) + hopLine + packetTrailer(), RouteStoreFields);
        QCOMPARE(hops.rows.value(0).values.value(1), address);
        // A short address writes nothing more.
        visit.values[0] = "192.0.2.1";
        QVERIFY(!packetRow(VisitStoreFields, visit).contains("whole"));
    }

    // The proxy that named a visitor is an attribute of our own: no field in
    // the file's field list, written only when there is one.
    void peerOnlyWhenNamedByAProxy() {
        QVERIFY(!packetHeader(VisitStoreFields, 1).contains("Peer"));
        PacketRow visit{1, "m-0", QList<QByteArray>(8)};
        visit.values[0] = "198.51.100.7";
        QVERIFY(!packetRow(VisitStoreFields, visit).contains("Peer"));
        visit.values[7] = "2001:db8:1:2:3:4:5:6";
        const QByteArray line = packetRow(VisitStoreFields, visit);
        QVERIFY2(line.contains(" Peer=\"2001:db8:1:2:3:4:5:6\""), line.constData());
        const Scanned read =
            scan(packetHeader(VisitStoreFields, 1) + line + packetTrailer(), VisitStoreFields);
        QCOMPARE(read.rows.value(0).values.value(7), QByteArray("2001:db8:1:2:3:4:5:6"));
    }

    // Either form of a field, attribute or element (text and CDATA pieces).
    void fieldNamesIgnoreCaseAndKeysGoOn() {
        const QByteArray file =
            packetHeader(EnvStoreFields, 9) +
            "<ROW VISIT=\"r-4\" KEY=\"12\" keyvalue=\"v\" kEyNaMe=\"n\"/>\n"
            "<ROW visit=\"r-5\" key=\"13\"><KEYVALUE>a<![CDATA[b]]]]><![CDATA[>]]></KEYVALUE>"
            "<other>x</other></ROW>\n" +
            packetTrailer();
        const Scanned read = scan(file);
        QCOMPARE(read.rows.size(), 2);
        QCOMPARE(read.rows[0].mark, QByteArray("r-4"));
        QCOMPARE(read.rows[0].key, 12);
        QCOMPARE(read.rows[0].values, (QList<QByteArray>{"n", "v"}));
        QCOMPARE(read.rows[1].values, (QList<QByteArray>{"", "ab]]>"}));
        QCOMPARE(read.scan.nextKey, 14);
        QCOMPARE(scan(packetHeader(EnvStoreFields, 9) + packetTrailer()).scan.nextKey, 9);
    }

    void notAPacket_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("text") << QByteArray("hello, world\n");
        QTest::newRow("other root") << QByteArray("<?xml version=\"1.0\"?><html><body/></html>");
        QTest::newRow("other root cut") << QByteArray("<html><bo");
        QTest::newRow("broken header") << QByteArray(
            "<?xml version=\"1.0\"?>\n<DATAPACKET Version=\"2.0\"><METADATA></FIELDS>");
    }
    void notAPacket() {
        QFETCH(QByteArray, file);
        QCOMPARE(scan(file).scan.outcome, PacketScan::Outcome::NotAPacket);
    }

    // Any prefix of a file the program wrote loads: the rows complete in it
    // come back, nothing else, and an append after it gives a whole file.
    // Row lines near the form the program writes, CDATA sections where they
    // may and may not stand, markup a little off the program's own: the fast
    // reading, which hands pugixml the line with its sections emptied, and
    // the reference reading agree on each.
    void rowLinesReadAlike_data() {
        QTest::addColumn<QByteArray>("line");
        const QByteArray row = "<ROW visit=\"r-0\" key=\"1\"";
        const QByteArray longText(300, 'x');
        QTest::newRow("one section") << row + "><KeyValue><![CDATA[a]]></KeyValue></ROW>";
        QTest::newRow("empty section") << row + "><KeyValue><![CDATA[]]></KeyValue></ROW>";
        QTest::newRow("a text split in two")
            << row + "><KeyValue><![CDATA[a]]]]><![CDATA[>b]]></KeyValue></ROW>";
        QTest::newRow("long, split in two") << row + "><KeyValue><![CDATA[" + longText +
                                                   "]]><![CDATA[" + longText +
                                                   "]]></KeyValue></ROW>";
        QTest::newRow("markup in a section")
            << row + "><KeyValue><![CDATA[</KeyValue><x a=\"&nbsp;\">]]></KeyValue></ROW>";
        QTest::newRow("a section's start in a section")
            << row + "><KeyValue><![CDATA[<![CDATA[a]]></KeyValue></ROW>";
        QTest::newRow("a section in the row") << row + "><![CDATA[a]]></ROW>";
        QTest::newRow("a section in an attribute") << row + " KeyName=\"<![CDATA[a]]>\"/>";
        QTest::newRow("a section in a comment")
            << row + "><KeyValue><!-- <![CDATA[a]]> --></KeyValue></ROW>";
        QTest::newRow("text beside a section")
            << row + "><KeyValue>b<![CDATA[a]]></KeyValue></ROW>";
        QTest::newRow("NUL in a section")
            << row + "><KeyValue><![CDATA[a" + QByteArray(1, '\0') + "b]]></KeyValue></ROW>";
        QTest::newRow("control byte in a section")
            << row + "><KeyValue><![CDATA[a\x01b]]></KeyValue></ROW>";
        QTest::newRow("a section never ended") << row + "><KeyValue><![CDATA[a</KeyValue></ROW>";
        QTest::newRow("an end with no section") << row + "><KeyValue>a]]></KeyValue></ROW>";
        QTest::newRow("the five entities") << row + " KeyName=\"&lt;&gt;&amp;&quot;&apos;\"/>";
        QTest::newRow("a character reference") << row + " KeyName=\"&#60;\"/>";
        QTest::newRow("an unknown entity") << row + " KeyName=\"&nbsp;\"/>";
        QTest::newRow("an entity never ended") << row + " KeyName=\"&lt\"/>";
        QTest::newRow("a bare '<' in a value") << row + " KeyName=\"<\"/>";
        QTest::newRow("'>' and ]]> in a value") << row + " KeyName=\"a>]]>b\"/>";
        QTest::newRow("single quotes") << row + " KeyName='a'/>";
        QTest::newRow("two spaces") << row + "  KeyName=\"a\"/>";
        QTest::newRow("a tab") << row + "\tKeyName=\"a\"/>";
        QTest::newRow("space around =") << row + " KeyName = \"a\"/>";
        QTest::newRow("space before />") << row + " />";
        QTest::newRow("a name twice") << row + " KeyName=\"a\" KeyName=\"b\"/>";
        QTest::newRow("a name in two cases") << row + " KeyName=\"a\" keyname=\"b\"/>";
        QTest::newRow("a value never ended") << row + " KeyName=\"a/>";
        QTest::newRow("no space before a name") << row + "KeyName=\"a\"/>";
        QTest::newRow("a field with an attribute")
            << row + "><KeyValue a=\"1\"><![CDATA[a]]></KeyValue></ROW>";
        QTest::newRow("an empty field") << row + "><KeyValue></KeyValue></ROW>";
        QTest::newRow("a field closed in itself") << row + "><KeyValue/></ROW>";
        QTest::newRow("a field closed by another name")
            << row + "><KeyValue><![CDATA[a]]></KeyName></ROW>";
        QTest::newRow("a field named twice")
            << row + "><KeyValue><![CDATA[a]]></KeyValue><KeyValue><![CDATA[b]]></KeyValue></ROW>";
        QTest::newRow("an unknown field") << row + "><Other><![CDATA[a]]></Other></ROW>";
        QTest::newRow("a field never closed") << row + "><KeyValue><![CDATA[a]]></ROW>";
        QTest::newRow("markup after the row") << row + "/><x/>";
        QTest::newRow("text after the row") << row + "/>x";
        QTest::newRow("the row never closed") << row + "><KeyValue><![CDATA[a]]></KeyValue>";
        QTest::newRow("another element") << QByteArray("<ROWS visit=\"r-0\" key=\"1\"/>");
    }
    void rowLinesReadAlike() {
        QFETCH(QByteArray, line);
        const QByteArray file = packetHeader(EnvStoreFields, 1) + line + '\n' + packetTrailer();
        QCOMPARE(described(file, PacketReading::Fast), described(file, PacketReading::Reference));
    }

    void cutAtEveryByte() {
        const QByteArray whole = fixtureFile();
        const QList<PacketRow> rows = fixtureRows();
        QList<qsizetype> rowEnds; // where each row's line ends
        qsizetype end = packetHeader(EnvStoreFields, 1).size();
        for (const PacketRow& row : rows)
            rowEnds.append(end += packetRow(EnvStoreFields, row).size());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("env.xml"));
        for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
            const QByteArray prefix = whole.left(cut);
            const Scanned read = scan(prefix);
            QCOMPARE(described(prefix, PacketReading::Fast),
                     described(prefix, PacketReading::Reference));
            QVERIFY2(read.scan.outcome != PacketScan::Outcome::NotAPacket,
                     qPrintable(read.scan.error));
            const qsizetype complete = std::count_if(rowEnds.begin(), rowEnds.end(),
                                                     [&](qsizetype e) { return e <= cut; });
            QCOMPARE(read.rows.size(), complete);
            for (qsizetype i = 0; i < complete; ++i) {
                QCOMPARE(read.rows[i].values, rows[i].values);
                QCOMPARE(read.rows[i].mark, rows[i].mark);
            }

            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(prefix);
            out.close();
            StoreFile store(path, EnvStoreFields);
            store.loaded(read.scan.rowsEnd, read.scan.nextKey);
            QCOMPARE(store.append("run-9", {"", "after"}).key, complete + 1);
            QVERIFY(out.open(QIODevice::ReadOnly));
            const Scanned again = scan(out.readAll());
            out.close();
            QCOMPARE(again.scan.outcome, PacketScan::Outcome::Whole);
            QCOMPARE(again.rows.size(), complete + 1);
            QCOMPARE(again.rows.last().values.value(1), QByteArray("after"));
            QCOMPARE(again.rows.last().key, complete + 1);
        }
    }

    // An append killed inside its write leaves the new row's first bytes over
    // the old closing tags. Such a file never yields a row that was not
    // written whole.
    void tornAppendAtEveryByte() {
        const QByteArray old = fixtureFile();
        const qsizetype rowsEnd = old.size() - packetTrailer().size();
        const QByteArray added =
            packetRow(EnvStoreFields, envRow(4, "\"/>\">x\n</ROWDATA>")) + packetTrailer();
        const qsizetype rowSize = added.size() - packetTrailer().size();
        for (qsizetype k = 0; k <= added.size(); ++k) {
            QByteArray file = old.left(rowsEnd) + added.left(k);
            if (rowsEnd + k < old.size())
                file += old.mid(rowsEnd + k);
            const Scanned read = scan(file);
            QCOMPARE(described(file, PacketReading::Fast),
                     described(file, PacketReading::Reference));
            QVERIFY(read.scan.outcome != PacketScan::Outcome::NotAPacket);
            QCOMPARE(read.rows.size(), k >= rowSize ? 4 : 3);
            if (read.rows.size() == 4)
                QCOMPARE(read.rows[3].values.value(1), QByteArray("\"/>\">x\n</ROWDATA>"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDataPacket)
#include "test_data_packet.moc"
