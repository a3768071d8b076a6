#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A visit's browser, read from its header block in the two forms the program
// shows. They differ on purpose and must not be merged: the report's label
// keeps the text the window has always shown, the field's value is what the
// view lists, filters and counts.
namespace vantorel {

// The report's label, "Браузер пользователя " and then: from the byte before
// the first "User-Agent" (in that case, anywhere in the block) up to the
// block's first CR, or, when that gives nothing (the CR comes first), up to
// the block's first ')'. With no "User-Agent" the piece starts at the
// block's start.
QByteArray browserLine(const QByteArray& headers);

// The value of the User-Agent field: the first line whose name is
// "User-Agent" in any case, with a value after the colon, without the blanks
// around it. A view into `headers`; empty when there is no such line.
QByteArrayView userAgentOf(const QByteArray& headers);
// The same for any field, its name given in lower case with the colon ("referer:").
QByteArrayView headerValueOf(const QByteArray& headers, QByteArrayView lowerNameColon);

} // namespace vantorel
