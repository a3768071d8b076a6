#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace vantorel {

// The map picture file a report puts back, as last read.
class MapFile {
public:
    // Relative to the working directory.
    static QString path() { return QStringLiteral("./Data/Geo/BluePlanet.bmp"); }

    // The picture in 32-bit colour. Every call looks at the file, so that a
    // file gone or unreadable fails every report, but decodes it only when
    // it is new or changed. Throws Failure "Cannot open file <name>" (or,
    // for a FIFO, a directory… at its name, which is not read, the text
    // naming it) and keeps the last picture.
    const QImage& picture();

private:
    QImage picture_;
    qint64 size_ = -1;
    QDateTime changed_;
};

} // namespace vantorel
