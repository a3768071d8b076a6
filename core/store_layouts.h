#pragma once

#include "visit_tables.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <span>

namespace vantorel {

enum class FieldKind { AutoKey, Integer, Text, Memo };

struct StoreField {
    const char* name;
    FieldKind kind;
    // A text field's value longer than the field (an IPv6 address) goes whole
    // into this row attribute of our own as well; the field keeps its width,
    // so other readers of the file see what they always saw.
    const char* whole = nullptr;
};

// A text field keeps its first 20 Windows-1251 bytes; a memo keeps any length.
constexpr int TextFieldSize = 20;

// The autoincrement key is always the first field.
using StoreLayout = std::span<const StoreField>;

// Where one field of a store's rows lives in its record: a text or memo field
// in a byte-array member, an integer field in a qint32 member. A field the
// load has no use for is still written, for other readers of the file.
template <class Record> struct FieldMapping {
    const char* name;
    QByteArray Record::*text = nullptr;
    qint32 Record::*number = nullptr;
    bool readBack = true;
};

// Each store's layout, and right below it the mapping of its record, field
// for field after the key. The writing and the readings go through the
// mapping only, so the two cannot drift apart unseen: fitsLayout below fails
// the build when they disagree.

inline constexpr StoreField VisitStoreFields[] = {
    {"key1", FieldKind::AutoKey}, {"Ip", FieldKind::Text, "Ip_whole"}, {"Time", FieldKind::Text},
    {"Port", FieldKind::Integer}, {"Host", FieldKind::Text},           {"whois", FieldKind::Memo},
    {"other", FieldKind::Memo},   {"Document", FieldKind::Text},
};
inline constexpr FieldMapping<TVisitRecord> VisitStoreMapping[] = {
    {"Ip", &TVisitRecord::IP},
    {"Time", &TVisitRecord::Time},
    {"Port", nullptr, &TVisitRecord::Port},
    {"Host", &TVisitRecord::Host},
    {"whois", &TVisitRecord::Whois},
    {"other", &TVisitRecord::Other},
    {"Document", &TVisitRecord::Document},
};

inline constexpr StoreField RouteStoreFields[] = {
    {"key", FieldKind::AutoKey}, {"nom", FieldKind::Text},     {"ip", FieldKind::Text, "ip_whole"},
    {"time", FieldKind::Text},   {"key1", FieldKind::Integer},
};
// key1 repeats the visit's position; the load places a row by its mark.
inline constexpr FieldMapping<HopRecord> RouteStoreMapping[] = {
    {"nom", &HopRecord::Nom},
    {"ip", &HopRecord::Ip},
    {"time", &HopRecord::Time},
    {"key1", nullptr, &HopRecord::Visit, false},
};

inline constexpr StoreField EnvStoreFields[] = {
    {"key", FieldKind::AutoKey},
    {"KeyName", FieldKind::Text},
    {"KeyValue", FieldKind::Memo},
};
inline constexpr FieldMapping<TEnvRecord> EnvStoreMapping[] = {
    {"KeyName", &TEnvRecord::KeyName},
    {"KeyValue", &TEnvRecord::KeyValue},
};

// True when the mapping names the layout's fields after the key, in order,
// with integer members exactly for the integer fields.
template <class Record, std::size_t N>
constexpr bool fitsLayout(StoreLayout layout, const FieldMapping<Record> (&mapping)[N]) {
    if (layout.size() != N + 1 || layout[0].kind != FieldKind::AutoKey)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        const StoreField& field = layout[i + 1];
        const char* a = field.name;
        const char* b = mapping[i].name;
        while (*a && *a == *b)
            ++a, ++b;
        if (*a != *b)
            return false;
        const bool integer = field.kind == FieldKind::Integer;
        if (integer != (mapping[i].number != nullptr) || integer == (mapping[i].text != nullptr))
            return false;
    }
    return true;
}
static_assert(fitsLayout(VisitStoreFields, VisitStoreMapping));
static_assert(fitsLayout(RouteStoreFields, RouteStoreMapping));
static_assert(fitsLayout(EnvStoreFields, EnvStoreMapping));

// A record as the values of its row, in field order after the key.
template <class Record, std::size_t N>
QList<QByteArray> rowValues(const FieldMapping<Record> (&mapping)[N], const Record& record) {
    QList<QByteArray> values;
    values.reserve(qsizetype(N));
    for (const FieldMapping<Record>& field : mapping)
        values.append(field.text ? record.*field.text : QByteArray::number(record.*field.number));
    return values;
}

// A row's values into a record; `integer` reads an integer field (and may
// throw). Fields the load has no use for are left alone.
template <class Record, std::size_t N, class ReadInteger>
void takeRow(const FieldMapping<Record> (&mapping)[N], QList<QByteArray>& values, Record& record,
             ReadInteger integer) {
    for (std::size_t i = 0; i < N; ++i) {
        const FieldMapping<Record>& field = mapping[i];
        if (!field.readBack)
            continue;
        if (field.text)
            record.*field.text = std::move(values[qsizetype(i)]);
        else
            record.*field.number = integer(values[qsizetype(i)]);
    }
}

} // namespace vantorel
