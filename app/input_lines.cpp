/*
 * Feeds each argument, or each line of stdin for "-", to a callback and gathers whether all went
 * well.
 */
#include "input_lines.h"

#include <cstdio>
#include <cstdlib>

namespace vantorel {

bool forEachInput(const QStringList& arguments,
                  const std::function<bool(const QByteArray&)>& take) {
    bool allWell = true;
    for (const QString& argument : arguments) {
        if (argument != u"-") {
            // `take` stands left of && so that it still runs after an earlier input has failed.
            allWell = take(argument.toLocal8Bit()) && allWell;
            continue;
        }
        // getline() allocates and grows this buffer, reusing it for each line, so it is freed once
        // after the loop.
        char* buffer = nullptr;
        std::size_t capacity = 0;
        for (ssize_t length; (length = ::getline(&buffer, &capacity, stdin)) >= 0;) {
            QByteArray line(buffer, length);
            if (line.endsWith('\n'))
                line.chop(line.endsWith("\r\n") ? 2 : 1);
            allWell = take(line) && allWell;
        }
        std::free(buffer);
    }
    return allWell;
}

} // namespace vantorel
