/*
 * Walks the text one UTF-16 unit at a time, escaping or dropping each as needed, then encodes the
 * result as UTF-8.
 */
#include "svg_text.h"

namespace vantorel {

QByteArray svgText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            // Carriage returns go too: "a\r\nb" becomes "a\nb". Surrogate halves pass, so toUtf8
            // can still join them.
            if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n')
                out += c;
        }
    }
    return out.toUtf8();
}

} // namespace vantorel
