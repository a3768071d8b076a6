#pragma once

#include "core/visit_tables.h"
#include "core/whole_number.h"
#include "packet_row.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace vantorel {

// Own: a row attribute of ours that is no field of the packet (the file's
// field list leaves it out), written only when it holds something.
enum class FieldKind { AutoKey, Integer, Text, Memo, Own };

struct StoreField {
    std::string_view name; // its length known at once: every row writes every name
    FieldKind kind;
    // A text field's value longer than the field (an IPv6 address, a
    // document) goes whole into this row attribute of our own as well; the
    // field keeps its width, so other readers of the file see what they
    // always saw.
    std::string_view whole = {}; // none when empty
};

// A text field keeps its first 20 Windows-1251 bytes; a memo keeps any length.
constexpr int TextFieldSize = 20;

// A value as its field keeps it.
inline QByteArrayView cutToField(const StoreField& field, QByteArrayView value) {
    return field.kind == FieldKind::Text
               ? value.first(std::min<qsizetype>(value.size(), TextFieldSize))
               : value;
}

// The autoincrement key is always the first field.
using StoreLayout = std::span<const StoreField>;

// Where one field of a store's rows lives in its record: a text field in a
// byte-array member, a memo in a byte-array or store-text member (a long one
// may stay in its file), an integer field in a qint32 member. A field the
// load has no use for is still written, for other readers of the file.
template <class Record> struct FieldMapping {
    const char* name;
    QByteArray Record::*text = nullptr;
    StoreText Record::*memo = nullptr;
    qint32 Record::*number = nullptr;
    bool readBack = true;
};

// Each store's layout, and right below it the mapping of its record, field
// for field after the key. The writing and the readings go through the
// mapping only, so the two cannot drift apart unseen: fitsLayout below fails
// the build when they disagree.

inline constexpr StoreField VisitStoreFields[] = {
    {"key1", FieldKind::AutoKey},    {"Ip", FieldKind::Text, "Ip_whole"},
    {"Time", FieldKind::Text},       {"Port", FieldKind::Integer},
    {"Host", FieldKind::Text},       {"whois", FieldKind::Memo},
    {"other", FieldKind::Memo},      {"Document", FieldKind::Text, "Document_whole"},
    {"Peer", FieldKind::Own},        {"Query", FieldKind::Own},
    {"ReverseName", FieldKind::Own}, {"ReverseNameConfirmed", FieldKind::Own},
};
inline constexpr FieldMapping<TVisitRecord> VisitStoreMapping[] = {
    {"Ip", &TVisitRecord::IP},
    {"Time", &TVisitRecord::Time},
    {.name = "Port", .number = &TVisitRecord::Port},
    {"Host", &TVisitRecord::Host},
    {.name = "whois", .memo = &TVisitRecord::Whois},
    {"other", &TVisitRecord::Other},
    {"Document", &TVisitRecord::Document},
    {"Peer", &TVisitRecord::Peer},
    {"Query", &TVisitRecord::Query},
    {"ReverseName", &TVisitRecord::ReverseName},
    {"ReverseNameConfirmed", &TVisitRecord::ReverseNameConfirmed},
};

inline constexpr StoreField RouteStoreFields[] = {
    {"key", FieldKind::AutoKey}, {"nom", FieldKind::Text},     {"ip", FieldKind::Text, "ip_whole"},
    {"time", FieldKind::Text},   {"key1", FieldKind::Integer}, {"reused", FieldKind::Own},
};
// key1 repeats the visit's position; the load places a row by its mark.
inline constexpr FieldMapping<HopRecord> RouteStoreMapping[] = {
    {"nom", &HopRecord::Nom},
    {"ip", &HopRecord::Ip},
    {"time", &HopRecord::Time},
    {.name = "key1", .number = &HopRecord::Visit, .readBack = false},
    {"reused", &HopRecord::Reused},
};

inline constexpr StoreField EnvStoreFields[] = {
    {"key", FieldKind::AutoKey},
    {"KeyName", FieldKind::Text},
    {"KeyValue", FieldKind::Memo},
};
inline constexpr FieldMapping<TEnvRecord> EnvStoreMapping[] = {
    {"KeyName", &TEnvRecord::KeyName},
    {.name = "KeyValue", .memo = &TEnvRecord::KeyValue},
};

// True when the mapping names the layout's fields after the key, in order,
// with integer members exactly for the integer fields and store texts only
// for memos.
template <class Record, std::size_t N>
constexpr bool fitsLayout(StoreLayout layout, const FieldMapping<Record> (&mapping)[N]) {
    if (layout.size() != N + 1 || layout[0].kind != FieldKind::AutoKey)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        const StoreField& field = layout[i + 1];
        if (field.name != std::string_view(mapping[i].name))
            return false;
        const bool integer = field.kind == FieldKind::Integer;
        const bool memo = mapping[i].memo != nullptr;
        if (integer != (mapping[i].number != nullptr) || (memo && field.kind != FieldKind::Memo) ||
            int(integer) + int(memo) + int(mapping[i].text != nullptr) != 1)
            return false;
    }
    return true;
}
static_assert(fitsLayout(VisitStoreFields, VisitStoreMapping));
static_assert(fitsLayout(RouteStoreFields, RouteStoreMapping));
static_assert(fitsLayout(EnvStoreFields, EnvStoreMapping));

// The fields (a bit per layout index) that a mapping keeps as store texts,
// which a reading may leave in the file.
template <class Record, std::size_t N>
constexpr quint32 storeTextFields(const FieldMapping<Record> (&mapping)[N]) {
    static_assert(N < 32);
    quint32 fields = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (mapping[i].memo)
            fields |= quint32(1) << (i + 1);
    return fields;
}

// A record as the values of its row, in field order after the key; with
// Numbers::Left its number fields empty (a completing row has none).
enum class Numbers { Written, Left };
template <class Record, std::size_t N>
QList<QByteArray> rowValues(const FieldMapping<Record> (&mapping)[N], const Record& record,
                            Numbers numbers = Numbers::Written) {
    QList<QByteArray> values;
    values.reserve(qsizetype(N));
    for (const FieldMapping<Record>& field : mapping) {
        if (field.text)
            values.append(record.*field.text);
        else if (field.memo)
            values.append((record.*field.memo).bytes());
        else if (numbers == Numbers::Left)
            values.append(QByteArray());
        else
            values.append(wholeNumberText(record.*field.number));
    }
    return values;
}

// The value a row holds for one text member of its record.
template <class Record, std::size_t N>
const QByteArray& rowText(const FieldMapping<Record> (&mapping)[N], const ReadRow& row,
                          QByteArray Record::*member) {
    std::size_t i = 0;
    while (i + 1 < N && mapping[i].text != member)
        ++i;
    return row.values[qsizetype(i)];
}

// A row into a record; `integer` reads an integer field (and may throw).
// A memo the reading left in place stays in `texts`, the file it read.
// Fields the load has no use for are left alone. The record shares the
// row's values: the reading uses a buffer again once no record holds it.
template <class Record, std::size_t N, class ReadInteger>
void takeRow(const FieldMapping<Record> (&mapping)[N], const ReadRow& row, Record& record,
             ReadInteger integer, const std::shared_ptr<const StoreTextFile>& texts = nullptr) {
    for (std::size_t i = 0; i < N; ++i) {
        const FieldMapping<Record>& field = mapping[i];
        const QByteArray& value = row.values[qsizetype(i)];
        if (!field.readBack)
            continue;
        if (field.text)
            record.*field.text = value;
        else if (!field.memo)
            record.*field.number = integer(value);
        else if (const TextPlace place = row.placeOf(int(i)); place.length > 0 && texts)
            record.*field.memo = StoreText(texts, place.offset, place.length);
        else
            record.*field.memo = value;
    }
}

} // namespace vantorel
