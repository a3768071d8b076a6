#pragma once

#include <QByteArray>

namespace vantorel {

// What DNS says of a visitor's address: the name of its PTR record, and
// whether that name's own addresses include the visitor's. Anyone can put
// any name in the PTR records of their addresses, so only a
// forward-confirmed name proves who the visitor is (a crawler claiming to
// be Googlebot, say).
struct ReverseName {
    bool answered = false; // DNS answered (a name or none); false: it failed or was not asked
    QByteArray name;       // empty: the address has none
    bool confirmed = false;
    bool operator==(const ReverseName&) const = default;
};

} // namespace vantorel
