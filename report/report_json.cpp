#include "report_json.h"

#include "core/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantorel {
namespace {

QJsonArray textList(const QList<QByteArray>& lines) {
    QJsonArray out;
    for (const QByteArray& line : lines)
        out.append(fromCp1251(line));
    return out;
}

} // namespace

QByteArray reportJson(const VisitReport& report) {
    QJsonObject json;
    const std::pair<const char*, const QByteArray*> labels[] = {
        {"TimeLbl", &report.TimeLbl},         {"IpLbl", &report.IpLbl},
        {"Addrlbl", &report.Addrlbl},         {"Proxylbl", &report.Proxylbl},
        {"Tracelbl", &report.Tracelbl},       {"Wholbl", &report.Wholbl},
        {"Requestlbl", &report.Requestlbl},   {"Headlbl", &report.Headlbl},
        {"UsrAgentlbl", &report.UsrAgentlbl},
    };
    for (const auto& [name, text] : labels)
        json.insert(QLatin1String(name), fromCp1251(*text));
    QJsonArray rows;
    for (const auto& row : report.TraceView)
        rows.append(textList({row[0], row[1], row[2], row[3]}));
    json.insert(QLatin1String("TraceView"), rows);
    json.insert(QLatin1String("WhoisTxt"), textList(report.WhoisTxt));
    json.insert(QLatin1String("ProxyTxt"), textList(report.ProxyTxt));
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

} // namespace vantorel
