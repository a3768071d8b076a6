/*
 * Draws a bar chart as a self-contained SVG text. The highest count sets the scale, then the
 * title, base line and two axis numbers are written, followed by one bar per entry from left to
 * right. Titles and labels pass through `svgText()` before they enter the markup.
 */
#include "bar_chart.h"

#include "svg_text.h"

#include <algorithm>

namespace vantorel {

QByteArray barChartSvg(const QString& title, const QList<std::pair<QString, int>>& bars,
                       int labelEvery) {
    constexpr int Left = 48, Top = 28, Height = 160, Bottom = 40, BarStep = 16, BarWidth = 12;
    // The chart grows with its bars: 24 of them give 48 + 24 * 16 + 8 = 440.
    const int width = Left + int(bars.size()) * BarStep + 8;
    // Starting at 1 keeps the division below valid when the list is empty or every count is 0.
    int highest = 1;
    for (const auto& bar : bars)
        highest = std::max(highest, bar.second);
    const QByteArray n = QByteArray::number(highest);

    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                     QByteArray::number(width) + "\" height=\"" +
                     QByteArray::number(Top + Height + Bottom) + "\" viewBox=\"0 0 " +
                     QByteArray::number(width) + ' ' + QByteArray::number(Top + Height + Bottom) +
                     "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>" + svgText(title) + "</title>\n";
    svg += "<text x=\"4\" y=\"16\" font-size=\"13\" font-weight=\"bold\">" + svgText(title) +
           "</text>\n";
    const QByteArray axisY = QByteArray::number(Top + Height);
    svg += "<line x1=\"" + QByteArray::number(Left - 2) + "\" y1=\"" + axisY + "\" x2=\"" +
           QByteArray::number(width) + "\" y2=\"" + axisY + "\" stroke=\"#888\"/>\n";
    svg += "<text x=\"" + QByteArray::number(Left - 6) + "\" y=\"" + QByteArray::number(Top + 8) +
           "\" text-anchor=\"end\">" + n + "</text>\n";
    svg += "<text x=\"" + QByteArray::number(Left - 6) + "\" y=\"" + axisY +
           "\" text-anchor=\"end\">0</text>\n";
    for (int i = 0; i < int(bars.size()); ++i) {
        const auto& [label, count] = bars[i];
        // The product is taken in 64 bits because a count above about 13.4 million times 160
        // overflows an int. A count of 5 with a highest of 20 gives 40, so the bar starts at y 148
        // and ends on the base line at 188.
        const int h = int(qint64(count) * Height / highest);
        const int x = Left + i * BarStep;
        svg += "<rect x=\"" + QByteArray::number(x) + "\" y=\"" +
               QByteArray::number(Top + Height - h) + "\" width=\"" + QByteArray::number(BarWidth) +
               "\" height=\"" + QByteArray::number(h) + "\" fill=\"#3b6ea5\"><title>" +
               svgText(label) + ": " + QByteArray::number(count) + "</title></rect>\n";
        // With `labelEvery` 3, bars 0, 3, 6 and so on are labelled; 0 or less gives no labels and
        // also avoids a remainder by zero.
        if (labelEvery > 0 && i % labelEvery == 0)
            svg += "<text x=\"" + QByteArray::number(x) + "\" y=\"" +
                   QByteArray::number(Top + Height + 14) + "\">" + svgText(label) + "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace vantorel
