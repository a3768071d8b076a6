#pragma once

#include "visit_report.h"

#include <QByteArray>

namespace vantorel {

// The report as one JSON object, texts in UTF-8, keyed by the controls' names:
// the visitor's texts (and the whois answer) through visitorTextToUtf8.
QByteArray reportJson(const VisitReport& report);

} // namespace vantorel
