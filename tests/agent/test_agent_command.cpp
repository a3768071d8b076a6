// The real program's --agent road: agents as arguments and from stdin, one
// line out for each, its six fields tab-separated.
#include <QProcess>
#include <QTest>

// Each row starts the built binary anew and compares all it wrote, so a stray line on stderr or a
// non-zero exit code fails it as surely as a wrong field.
class TestAgentCommand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void agents_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("out");
        // Only a lone dash stands for stdin. "-x" is an agent like the first one, and nothing is
        // known of it: five empty fields, then human.
        QTest::newRow("arguments, one of them beginning with a dash")
            << QStringList{QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) "
                                          "Gecko/20100101 Firefox/121.0"),
                           QStringLiteral("-x")}
            << QByteArray()
            << QByteArray("Firefox\t121\tWindows\t10\tdesktop\thuman\n\t\t\t\t\thuman\n");
        // Three lines in, three out: the CR before the first line end changes no field, the empty
        // line keeps its place, and the last agent counts without a line end.
        QTest::newRow("stdin: a crawler, an empty line, a tool, no line end")
            << QStringList{QStringLiteral("-")}
            << QByteArray("Mozilla/5.0 (compatible; Googlebot/2.1; "
                          "+http://www.google.com/bot.html)\r\n\ncurl/8.4.0")
            << QByteArray("Googlebot\t2\t\t\tbot\tbot\n\t\t\t\t\thuman\ncurl\t8\t\t\tbot\tbot\n");
    }
    void agents() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, out);
        QProcess program;
        program.setWorkingDirectory(QStringLiteral(VANTOREL_DATA_DIR));
        program.start(QStringLiteral(VANTOREL_BINARY),
                      QStringList{QStringLiteral("--agent")} + arguments);
        QVERIFY(program.waitForStarted());
        program.write(input);
        // The end of input for the program: without it the stdin row would wait until
        // waitForFinished gives up.
        program.closeWriteChannel();
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.readAllStandardError(), QByteArray());
        QCOMPARE(program.readAllStandardOutput(), out);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAgentCommand)
#include "test_agent_command.moc"
