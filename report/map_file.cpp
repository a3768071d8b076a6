/*
 * Serves the map picture from a cache keyed by file size and modification time, checked against
 * the disk on each call.
 */
#include "map_file.h"

#include "core/failure.h"
#include "core/regular_file.h"
#include "core/text.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace vantorel {

const QImage& MapFile::picture() {
    const RegularFile file = RegularFile::open(path(), O_RDONLY);
    if (!file.kind().isEmpty())
        throw Failure(file.notRegular());
    struct stat st {};
    // Size and time come from the open descriptor, so they describe the very file that is read
    // below, even if the name is replaced meanwhile.
    if (!file.isOpen() || ::fstat(file.fd(), &st) != 0)
        throw Failure("Cannot open file " + toCp1251(path()));
    const QDateTime changed = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                                             st.st_mtim.tv_nsec / 1000000);
    if (picture_.isNull() || qint64(st.st_size) != size_ || changed != changed_) {
        const std::optional<QByteArray> bytes = file.readAll();
        const QImage read = bytes ? QImage::fromData(*bytes, "BMP") : QImage();
        if (read.isNull())
            throw Failure("Cannot open file " + toCp1251(path()));
        // Kept in the canvas's colour format, so that each reset shares it.
        picture_ = read.convertToFormat(QImage::Format_RGB32);
        // Recorded only after a successful decode: a file that failed to decode is tried again on
        // the next call.
        size_ = qint64(st.st_size);
        changed_ = changed;
    }
    return picture_;
}

} // namespace vantorel
