#include "map_file.h"

#include "core/failure.h"
#include "core/text.h"

#include <QFileInfo>
#include <QImageReader>

namespace vantorel {

const QImage& MapFile::picture() {
    const QFileInfo file(path());
    if (!file.isFile() || !file.isReadable())
        throw Failure("Cannot open file " + toCp1251(path()));
    if (picture_.isNull() || file.size() != size_ || file.lastModified() != changed_) {
        QImageReader reader(path(), "BMP");
        const QImage read = reader.read();
        if (read.isNull())
            throw Failure("Cannot open file " + toCp1251(path()));
        // Kept in the canvas's colour format, so that each reset shares it.
        picture_ = read.convertToFormat(QImage::Format_RGB32);
        size_ = file.size();
        changed_ = file.lastModified();
    }
    return picture_;
}

} // namespace vantorel
