#pragma once

#include <QByteArrayView>
#include <QString>

namespace vantorel {

// A visit's document with its percent escapes decoded, as the visitor's
// browser meant it (its UTF-8 kept, other bytes read as Windows-1251); empty
// when decoding changes nothing, so that the raw form alone is shown.
QString decodedDocument(QByteArrayView document);

// The decoded form with the raw one beside it in brackets, or the raw form
// alone: a document in one line of text.
QString shownDocument(QByteArrayView document);

} // namespace vantorel
