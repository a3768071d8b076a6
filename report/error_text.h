#pragma once

#include <QByteArray>
#include <QString>

namespace vantorel {

// How a failure's text is told to the operator: with a full stop, unless it
// already ends in a full stop, other punctuation or a blank.
QString errorBoxText(const QByteArray& failureText);

} // namespace vantorel
