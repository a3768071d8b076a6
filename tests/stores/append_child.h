#pragma once

#include <QByteArray>

// What the appending child stores for visit p, so that the test can tell
// every row it reported as stored. The values run over several memory pages
// so that a kill can land inside one write.
inline QByteArray childValue(int p, char salt) {
    QByteArray value((p * 7919) % 40000 + 1, '\0');
    for (qsizetype i = 0; i < value.size(); ++i)
        value[i] = char((p * 31 + i * 7 + salt) & 0xFF);
    return value;
}

inline QByteArray childDocument(int p) {
    return "/d" + QByteArray::number(p);
}
