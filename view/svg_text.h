#pragma once

#include <QByteArray>
#include <QString>

namespace vantorel {

// Text for SVG (XML) content and attribute values: the five markup
// characters escaped, the control characters XML cannot hold dropped.
QByteArray svgText(const QString& text);

} // namespace vantorel
