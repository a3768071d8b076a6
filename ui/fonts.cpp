/*
 * Builds the sans and serif fonts; the style hint guides Qt to a similar face where the named
 * Liberation family is not installed.
 */
#include "fonts.h"

namespace vantorel {
namespace {

QFont font(const QString& family, QFont::StyleHint fallback, int points, bool bold) {
    QFont f(family, points, bold ? QFont::Bold : QFont::Normal);
    f.setStyleHint(fallback);
    return f;
}

} // namespace

QFont sansFont(int points, bool bold) {
    return font(QStringLiteral("Liberation Sans"), QFont::SansSerif, points, bold);
}

QFont serifFont(int points, bool bold) {
    return font(QStringLiteral("Liberation Serif"), QFont::Serif, points, bold);
}

} // namespace vantorel
