/*
 * Decodes a Windows-1251 failure text and tests its last raw byte, unsigned so that Cyrillic
 * letters exceed '.'.
 */
#include "error_text.h"

#include "core/text.h"

namespace vantorel {

QString errorBoxText(const QByteArray& failureText) {
    QString text = fromCp1251(failureText);
    if (!failureText.isEmpty() && uchar(failureText.back()) > uchar('.'))
        text += u'.';
    return text;
}

} // namespace vantorel
