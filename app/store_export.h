#pragma once

#include <QIODevice>
#include <QString>

namespace vantorel {

class AgentBook;
class GeoTables;
class VisitLog;

enum class ExportFormat { Json, Csv };

// A Windows-1251 text (the program's own) as a JSON string in UTF-8, every
// control byte escaped.
QByteArray jsonString(const QByteArray& cp1251Text);
// The same for a text a visitor or a whois server sent: its well-formed
// UTF-8 as it is, its other bytes as Windows-1251 (visitorTextToUtf8).
QByteArray jsonVisitorString(QByteArrayView sent);

// Visit p as the JSON object of `--export json`, with what its headers say
// of the visitor (its agent read through `agents`, where it came from) and
// the AS number and organisation of its address's network in `geo` (null and
// empty when none); `moreMembers` (",\"k\":v" pairs) go at its end.
QByteArray jsonVisit(const VisitLog& log, AgentBook& agents, const GeoTables& geo, int p,
                     const QByteArray& moreMembers = {});

// Writes the loaded visits, texts in UTF-8 (the program's own from
// Windows-1251, the visitors' through visitorTextToUtf8): JSON
// {"visits":[{...}]}, or CSV with one row per visit and the route as
// "nom ip time" joined with "; ", the network's AS number and organisation
// last (empty when none).
void writeVisits(VisitLog& log, const GeoTables& geo, ExportFormat format, QIODevice& out);

// `--export json|csv`: reads the stores of the log folder `folder` and prints
// what it read on stdout, writing nothing in the folder; the networks come
// from the reference files of the working directory. A load failure (status
// 1) and damaged store files (status 3) are told on stderr, as is a reference
// file that fails (the networks it would have given are left empty); returns
// the exit status.
int runExport(ExportFormat format, const QString& folder);

} // namespace vantorel
