// The Windows-1251 doors: the direct way to UTF-8 gives what the way through
// Qt's decoder gives, for every byte and among ASCII.
#include "core/text.h"

#include <QTest>

using namespace vantorel;

class TestText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void utf8AsThroughTheDecoder() {
        QByteArray every(256, '\0');
        for (int b = 0; b < 256; ++b)
            every[b] = char(b);
        const QByteArray mixed = "GET /" + every + " \xcf\xf0\xe8\xe2\xe5\xf2 \x98 end";
        for (const QByteArray& text : {QByteArray(), every, mixed})
            QCOMPARE(cp1251ToUtf8(text), fromCp1251(text).toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
