// The Windows-1251 doors: the direct way to UTF-8 gives what the way through
// Qt's decoder gives, for every byte and among ASCII; a visitor's text keeps
// its well-formed UTF-8 and reads every other byte as Windows-1251.
#include "core/text.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace vantorel;

class TestText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void utf8AsThroughTheDecoder() {
        QByteArray every(256, '\0');
        for (int b = 0; b < 256; ++b)
            every[b] = char(b);
        const QByteArray mixed = "GET /" + every + " \xcf\xf0\xe8\xe2\xe5\xf2 \x98 end";
        // ASCII runs about the eight bytes taken at once, ending the text too.
        const QByteArray runs = QByteArray("\xcf") + "1234567" + '\xf0' + "12345678" + '\xe8' +
                                "123456789" + '\xe2' + "0123456789abcdef";
        for (const QByteArray& text : {QByteArray(), every, mixed, runs})
            QCOMPARE(cp1251ToUtf8(text), fromCp1251(text).toUtf8());
    }

    void visitorText_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ASCII") << QByteArray("Mozilla/5.0 (X11)\r\n") << u"Mozilla/5.0 (X11)\r\n"_s;
        QTest::newRow("UTF-8 Latin") << QByteArray("D\xc3\xbcsseldorf") << u"Düsseldorf"_s;
        QTest::newRow("UTF-8 Cyrillic")
            << QByteArray("/\xd0\xbf\xd1\x83\xd1\x82\xd1\x8c") << u"/путь"_s;
        QTest::newRow("UTF-8 emoji, four bytes")
            << QByteArray("a\xf0\x9f\x98\x80") + 'b' << u"a😀b"_s;
        QTest::newRow("UTF-8 highest code point")
            << QByteArray("\xf4\x8f\xbf\xbf") << QString::fromUcs4(U"\U0010FFFF");
        QTest::newRow("Windows-1251 Cyrillic")
            << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << u"Привет"_s;
        QTest::newRow("mixed, sequence by sequence")
            << QByteArray("D\xc3\xbc \xcf\xf0\xe8 \xd0\xbf") << u"Dü При п"_s;
        // Each byte of a malformed sequence is a Windows-1251 character, and
        // the walk goes on at the next byte.
        QTest::newRow("overlong two bytes") << QByteArray("\xc0\xaf") << u"АЇ"_s;
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << u"аЂЇ"_s;
        QTest::newRow("overlong four bytes") << QByteArray("\xf0\x80\x80\xaf") << u"рЂЂЇ"_s;
        QTest::newRow("lone continuation") << QByteArray("a\xbf") + 'b' << u"aїb"_s;
        QTest::newRow("truncated at the end") << QByteArray("ok\xe2\x82") << u"okв‚"_s;
        QTest::newRow("truncated, then a sequence") << QByteArray("\xe2\x82\xd0\xbf") << u"в‚п"_s;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << u"н\u00a0Ђ"_s;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << u"фђЂЂ"_s;
    }

    void visitorText() {
        QFETCH(QByteArray, sent);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromUtf8(visitorTextToUtf8(sent)), shown);
    }

    // A text without a well-formed sequence reads exactly as Windows-1251,
    // whatever its bytes.
    void visitorTextWithoutUtf8IsWindows1251() {
        QByteArray every;
        for (int b = 0; b < 256; ++b)
            if (b < 0xC2 || b > 0xF4)
                every += char(b);
        QCOMPARE(visitorTextToUtf8(every), cp1251ToUtf8(every));
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
