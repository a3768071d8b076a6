#pragma once

#include <QByteArray>
#include <QStringList>

#include <functional>

namespace vantorel {

// The inputs of a command-line lookup: each argument as typed (local 8-bit
// bytes), and for an argument "-" each line of stdin, its line end dropped.
// `take` says whether its input went well; the result is whether all did.
bool forEachInput(const QStringList& arguments, const std::function<bool(const QByteArray&)>& take);

} // namespace vantorel
