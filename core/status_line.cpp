/*
 * Stores the text before announcing it, and announces unchanged text too.
 */
#include "status_line.h"

namespace vantorel {

void StatusLine::set(const QByteArray& text) {
    text_ = text;
    Q_EMIT changed(text_);
}

} // namespace vantorel
