#pragma once

#include "visit_report.h"

#include <QByteArray>

namespace vantorel {

// The report as one JSON object, texts in UTF-8, keyed by the controls' names.
QByteArray reportJson(const VisitReport& report);

} // namespace vantorel
