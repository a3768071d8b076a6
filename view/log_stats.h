#pragma once

#include "core/visit_tables.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

namespace vantorel {

class VisitPlaces;

// The log in figures, as the statistics page shows it.
struct LogStats {
    using Counts = QList<std::pair<QString, int>>;
    Counts hours; // the last 48 hours up to `now`, oldest first
    Counts days;  // the last 30 days up to `now`, oldest first
    // The most frequent, most first, at most TopCount each. A place whose
    // code is a city number counts as a city, any other as a country.
    Counts countries, cities, documents, browsers;
    int visits = 0;
    int investigating = 0;

    static constexpr int TopCount = 10;
};

LogStats logStats(const VisitTables& tables, VisitPlaces& places, const QDateTime& now);
QByteArray statsJson(const LogStats& stats);

} // namespace vantorel
