/*
 * Turns a visit's document bytes into display text; shownDocument takes an empty result from
 * decodedDocument as nothing to add.
 */
#include "shown_document.h"

#include "core/text.h"

#include <QByteArray>

namespace vantorel {

QString decodedDocument(QByteArrayView document) {
    if (!document.contains('%'))
        return {};
    const QByteArray raw = document.toByteArray();
    const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
    // A "%" at the very end decodes to itself, so "50%" compares equal and gives an empty string.
    return decoded == raw ? QString() : fromVisitorText(decoded);
}

QString shownDocument(QByteArrayView document) {
    const QString decoded = decodedDocument(document);
    const QString raw = fromVisitorText(document);
    return decoded.isEmpty() ? raw : decoded + QStringLiteral("  (") + raw + u')';
}

} // namespace vantorel
