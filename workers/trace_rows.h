#pragma once

#include "core/visit_tables.h"

#include <QByteArray>

#include <functional>

namespace vantorel {

// One answered hop of a route trace, as it goes to the route store and to
// the visit's route record; whose visit it is, the commit knows.
struct HopRow {
    int hop = 0; // "nom": 0 for the hop reached with TTL 1, -1 for a failure row
    QByteArray ip;
    QByteArray time;

    QByteArray nom() const { return QByteArray::number(hop); }
    int slot() const { return VisitTables::slotOf(hop); }
};

// Commits one row of the trace's visit on the owning thread. Returns false
// when the program is closing: the trace ends then, unseen.
using HopCommit = std::function<bool(const HopRow&)>;

// An IPv4 address held in network byte order as dotted text, first byte in
// memory first.
QByteArray AddrToStr(quint32 address);

// The time of a step-mode attempt: "%6d ms".
QByteArray stepResultText(quint32 ms);
// "Ответ за " and the time of an echo-mode reply: milliseconds and " м. сек".
QByteArray echoTimeText(quint32 ms);
// "Ответ за " and a failure's text.
QByteArray answerText(const QByteArray& text);

// The system's message for an error (strerror or gai_strerror), in
// Windows-1251, at most 256 characters, without trailing blanks, control
// characters and full stops.
QByteArray systemText(const char* message);
QByteArray errnoText(int code);

} // namespace vantorel
