#pragma once

#include "core/text.h"

#include <QByteArrayView>
#include <QString>

namespace vantorel {

// A text the program keeps of its own (a time, an address, a place's name
// from the reference files), Windows-1251, as the view's pages show it.
inline QString programText(QByteArrayView cp1251Text) {
    return fromCp1251(cp1251Text.toByteArray());
}

} // namespace vantorel
