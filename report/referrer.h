#pragma once

#include <QByteArray>

namespace vantorel {

// Where a visitor came from, by the visit's headers: the host of its
// Referer (lower case, without "www." and port), OwnSite where that is the
// host the visitor asked for (a click within the site), Direct where the
// visitor sent none.
QByteArray referrerOf(const QByteArray& headers);

inline constexpr char DirectReferrer[] = "(direct)";
inline constexpr char OwnSiteReferrer[] = "(this site)";

} // namespace vantorel
