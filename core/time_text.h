#pragma once

#include <QByteArray>

#include <ctime>

namespace vantorel {

// "hh:nn:ss dd/mm/yyyy" where ":" and "/" are the system locale's time and
// date separators (":" and "." where the locale names none); 19 characters.
QByteArray timeText(const std::tm& local);
// The same for this moment.
QByteArray currentTimeText();

} // namespace vantorel
