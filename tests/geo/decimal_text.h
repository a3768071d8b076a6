#pragma once

#include "geo/address_value.h"

#include <QByteArray>

// An address value in decimal, exactly (a double would round it).
inline QByteArray decimal(vantorel::AddressValue value) {
    QByteArray digits;
    do {
        digits.prepend(char('0' + int(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}
