#pragma once

#include "work_budget.h"

#include "core/visit_tables.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

namespace vantorel {

class AgentBook;
class VisitPlaces;

// The log in figures, as the statistics page shows it.
struct LogStats {
    using Counts = QList<std::pair<QString, int>>;
    Counts hours; // the last 48 hours up to `now`, oldest first
    Counts days;  // the last 30 days up to `now`, oldest first
    // One entry of a top list.
    struct Entry {
        QString label;  // as the page shows it
        int count = 0;  // visits counted under the key
        QByteArray key; // what they were counted under (visit_keys.h), for the entry's link
    };
    using Top = QList<Entry>;
    // The most frequent, most first, at most TopCount each. A place whose
    // code is a city number counts as a city, any other as a country.
    // Not-located visits count apart from the countries. Browsers are a
    // family and its major version, devices a kind (desktop, phone, tablet,
    // bot), referrers a host, "(direct)" or "(this site)", networks an AS
    // number and its organisation (visits of no known network left out).
    Top countries, cities, documents, browsers, systems, devices, referrers, networks;
    int visits = 0;
    int visitors = 0; // distinct addresses
    int humans = 0;
    int bots = 0;
    int notLocated = 0;
    int investigating = 0;

    static constexpr int TopCount = 10;
};

// The counts behind the statistics, kept up as visits come: a visit's time,
// address, document and headers never change once it is taken, so each is
// counted once. Only the visits still being investigated are counted anew.
class LogTally {
public:
    // Counts the visits added since the last call; false when the budget
    // was spent first, with what was counted kept.
    bool update(const VisitTables& tables, VisitPlaces& places, AgentBook& agents,
                const WorkBudget& budget = {});
    LogStats stats(const VisitTables& tables, const QDateTime& now) const;

private:
    using Tally = QHash<QByteArray, int>;
    int counted_ = 0; // visits 0 to counted_ - 1 are in
    Tally hours_;     // by "yyyymmddhh"
    Tally days_;      // by "yyyymmdd"
    Tally countries_, cities_, documents_, browsers_, systems_, devices_, referrers_, networks_;
    QSet<QByteArray> visitors_;
    int bots_ = 0;
    int notLocated_ = 0;
};

QByteArray statsJson(const LogStats& stats);

} // namespace vantorel
