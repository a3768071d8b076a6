#include "time_text.h"

#include "text.h"

#include <QLocale>

#include <cstdio>

namespace vantorel {
namespace {

// The first character of a format that is not part of a field or a quote.
QChar separatorOf(const QString& format, QChar fallback) {
    for (const QChar c : format)
        if (!c.isLetterOrNumber() && !c.isSpace() && c != u'\'')
            return c;
    return fallback;
}

struct Separators {
    char time;
    char date;
};

const Separators& separators() {
    static const Separators chosen = [] {
        const QLocale system = QLocale::system();
        const QChar time = separatorOf(system.timeFormat(QLocale::ShortFormat), u':');
        const QChar date = separatorOf(system.dateFormat(QLocale::ShortFormat), u'.');
        const auto byte = [](QChar c) {
            const QByteArray b = toCp1251(QString(c));
            return b.isEmpty() ? '?' : b.front();
        };
        return Separators{byte(time), byte(date)};
    }();
    return chosen;
}

} // namespace

QByteArray timeText(const std::tm& local) {
    const Separators& s = separators();
    char text[48];
    const int size =
        std::snprintf(text, sizeof text, "%02d%c%02d%c%02d %02d%c%02d%c%04d", local.tm_hour, s.time,
                      local.tm_min, s.time, local.tm_sec, local.tm_mday, s.date, local.tm_mon + 1,
                      s.date, local.tm_year + 1900);
    return QByteArray(text, size);
}

QByteArray currentTimeText() {
    // A flood's visits come many a second: the second's text is made once
    // (on each thread) and shared.
    thread_local std::time_t madeFor = -1;
    thread_local QByteArray made;
    const std::time_t now = std::time(nullptr);
    if (now != madeFor) {
        // localtime_r reads the time zone once; QDateTime's local time reads
        // the zone file again at every call.
        std::tm local{};
        ::localtime_r(&now, &local);
        made = timeText(local);
        madeFor = now;
    }
    return made;
}

} // namespace vantorel
