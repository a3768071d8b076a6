/*
 * Writes a tiny set of address, name and map tables into a temporary folder, loads them and makes
 * that folder the current directory until the fixture is destroyed.
 */
#include "tests/map_fixture.h"

#include "ui/map_frame.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

void write(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write the fixture");
}

} // namespace

MapFixture::MapFixture() : previous_(QDir::currentPath()) {
    const QString root = dir_.path() + u'/';
    QDir(root).mkpath(QStringLiteral("Data/Geo"));
    write(root + u"BeginIP.txt"_s, "167772160\n167772416\n167772672\n167772928\n");
    write(root + u"EndIP.txt"_s, "167772415\n167772671\n167772927\n167773183\n");
    write(root + u"IDCiti.txt"_s, "7\nDE\nXX\n8\n");
    write(root + u"RusName.txt"_s, "0\n1\n2\n3\n4\n5\n6\nTown\nVillage\n");
    write(root + u"CountryName.txt"_s, "Germany\n");
    write(root + u"Domain.txt"_s, "DE\n");
    write(root + u"Data/Geo/X.txt"_s, "40\n120\n160\n46\n");
    write(root + u"Data/Geo/Y.txt"_s, "30\n60\n20\n36\n");
    write(root + u"Data/Geo/Value.txt"_s, "7\nDE\nDE\n8\n");
    write(root + u"AsnBeginIP.txt"_s, "167772160\n167772416\n");
    write(root + u"AsnEndIP.txt"_s, "167772415\n167772671\n");
    write(root + u"AsnNumber.txt"_s, "64500\n64501\n");
    write(root + u"AsnBeginIP6.txt"_s, "");
    write(root + u"AsnEndIP6.txt"_s, "");
    write(root + u"AsnNumber6.txt"_s, "");
    write(root + u"AsnName.txt"_s, "64500\tExample Net\n");

    // An 8-bit picture of the map's size, as the shipped one is.
    QImage indexed(vantorel::MapFrame::FullSize, QImage::Format_Indexed8);
    // With a single colour, index 0 paints the whole picture in Sea.
    indexed.setColorTable({Sea.rgb()});
    indexed.fill(0);
    if (!indexed.save(root + u"Data/Geo/BluePlanet.bmp"_s, "BMP"))
        qFatal("cannot write the fixture's map");
    map = indexed.convertToFormat(QImage::Format_RGB32);

    geo.LoadGeoTables(dir_.path());
    QDir::setCurrent(dir_.path());
}

MapFixture::~MapFixture() {
    // The directory is left here, before dir_ is destroyed and removes it.
    QDir::setCurrent(previous_);
}

void MapFixture::removeMap() {
    QFile::remove(dir_.path() + u"/Data/Geo/BluePlanet.bmp"_s);
}
