#pragma once

#include <QByteArray>
#include <QDateTime>

namespace vantorel {

// "hh:nn:ss dd/mm/yyyy" where ":" and "/" are the system locale's time and
// date separators (":" and "." where the locale names none); 19 characters.
QByteArray timeText(const QDateTime& local);
// The same for this moment.
QByteArray currentTimeText();

} // namespace vantorel
