#include "time_text.h"

#include "text.h"

#include <QLocale>

namespace vantorel {
namespace {

// The first character of a format that is not part of a field or a quote.
QChar separatorOf(const QString& format, QChar fallback) {
    for (const QChar c : format)
        if (!c.isLetterOrNumber() && !c.isSpace() && c != u'\'')
            return c;
    return fallback;
}

} // namespace

QByteArray timeText(const QDateTime& local) {
    static const QString pattern = [] {
        const QLocale system = QLocale::system();
        const QChar time = separatorOf(system.timeFormat(QLocale::ShortFormat), u':');
        const QChar date = separatorOf(system.dateFormat(QLocale::ShortFormat), u'.');
        return QStringLiteral("hh%1mm%1ss dd%2MM%2yyyy").arg(time, date);
    }();
    return toCp1251(QLocale::c().toString(local, pattern));
}

} // namespace vantorel
