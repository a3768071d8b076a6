#pragma once

#include "geo/geo_tables.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QTemporaryDir>

// A working directory with small reference files and a plain map picture:
// 10.0.0.x is city 7 at (40, 30); 10.0.1.x is "DE" at (120, 60) and at
// (160, 20); 10.0.2.x is "XX", which has no point; 10.0.3.x is city 8,
// "Village", at (46, 36) beside the city; other addresses are not located.
// 10.0.0.x is in AS64500 "Example Net", 10.0.1.x in AS64501, which has no
// name. The directory is the current one while the fixture lives.
class MapFixture {
public:
    static constexpr QPoint City{40, 30};
    static constexpr QPoint Country1{120, 60};
    static constexpr QPoint Country2{160, 20};
    static constexpr QPoint Village{46, 36};
    static inline const QColor Sea{60, 110, 170};

    MapFixture();
    ~MapFixture();

    vantorel::GeoTables geo;
    // The picture file's contents, as 32-bit colour.
    QImage map;
    // The picture file, or no picture file.
    void removeMap();

private:
    QTemporaryDir dir_;
    QString previous_;
};
