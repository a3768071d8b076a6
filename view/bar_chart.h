#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace vantorel {

// A bar chart as a standalone SVG picture: one bar a label, the labels
// under the bars (every `labelEvery`th shown), the highest count on the axis.
QByteArray barChartSvg(const QString& title, const QList<std::pair<QString, int>>& bars,
                       int labelEvery);

} // namespace vantorel
