#pragma once

// The reference fixture loaded into tables, for the tests of the tables.
#include "reference_fixture.h"

#include "core/failure.h"
#include "geo/geo_tables.h"

#include <QTemporaryDir>

namespace reference_fixture {

// Loads the fixture with `changes` into `tables`; returns the failure's
// text, empty if none.
inline QByteArray load(vantorel::GeoTables& tables, const QMap<QString, QByteArray>& changes = {}) {
    QTemporaryDir dir;
    if (!dir.isValid() || !write(dir.path(), changes))
        qFatal("cannot write the reference files");
    try {
        tables.LoadGeoTables(dir.path());
    } catch (const vantorel::Failure& failure) {
        return failure.text();
    }
    return {};
}

} // namespace reference_fixture
