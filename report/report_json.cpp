#include "report_json.h"

#include "core/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <tuple>

namespace vantorel {
namespace {

QJsonArray textList(const QList<QByteArray>& lines, QString (*text)(QByteArrayView)) {
    QJsonArray out;
    for (const QByteArray& line : lines)
        out.append(text(line));
    return out;
}

QString programText(QByteArrayView cp1251Text) {
    return fromCp1251(cp1251Text.toByteArray());
}

} // namespace

QByteArray reportJson(const VisitReport& report) {
    QJsonObject json;
    // The labels that end in what the visitor sent go whole through the
    // visitor's conversion: their own words are Windows-1251 letters and
    // blanks ending in a blank, which never make a UTF-8 sequence.
    const std::tuple<const char*, const QByteArray*, QString (*)(QByteArrayView)> labels[] = {
        {"TimeLbl", &report.TimeLbl, programText},
        {"IpLbl", &report.IpLbl, programText},
        {"Addrlbl", &report.Addrlbl, programText},
        {"Proxylbl", &report.Proxylbl, fromVisitorText},
        {"Tracelbl", &report.Tracelbl, programText},
        {"Wholbl", &report.Wholbl, programText},
        {"Requestlbl", &report.Requestlbl, fromVisitorText},
        {"Headlbl", &report.Headlbl, fromVisitorText},
        {"UsrAgentlbl", &report.UsrAgentlbl, fromVisitorText},
    };
    for (const auto& [name, text, shown] : labels)
        json.insert(QLatin1String(name), shown(*text));
    QJsonArray rows;
    for (const auto& row : report.TraceView)
        rows.append(textList({row[0], row[1], row[2], row[3]}, programText));
    json.insert(QLatin1String("TraceView"), rows);
    json.insert(QLatin1String("WhoisTxt"), textList(report.WhoisTxt, fromVisitorText));
    json.insert(QLatin1String("ProxyTxt"), textList(report.ProxyTxt, fromVisitorText));
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

} // namespace vantorel
