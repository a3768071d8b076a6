#pragma once

#include <span>

namespace vantorel {

enum class FieldKind { AutoKey, Integer, Text, Memo };

struct StoreField {
    const char* name;
    FieldKind kind;
};

// A text field keeps its first 20 Windows-1251 bytes; a memo keeps any length.
constexpr int TextFieldSize = 20;

// The autoincrement key is always the first field.
using StoreLayout = std::span<const StoreField>;

inline constexpr StoreField VisitStoreFields[] = {
    {"key1", FieldKind::AutoKey}, {"Ip", FieldKind::Text},       {"Time", FieldKind::Text},
    {"Port", FieldKind::Integer}, {"Host", FieldKind::Text},     {"whois", FieldKind::Memo},
    {"other", FieldKind::Memo},   {"Document", FieldKind::Text},
};
inline constexpr StoreField RouteStoreFields[] = {
    {"key", FieldKind::AutoKey}, {"nom", FieldKind::Text},     {"ip", FieldKind::Text},
    {"time", FieldKind::Text},   {"key1", FieldKind::Integer},
};
inline constexpr StoreField EnvStoreFields[] = {
    {"key", FieldKind::AutoKey},
    {"KeyName", FieldKind::Text},
    {"KeyValue", FieldKind::Memo},
};
// The ban store (ClientDataSet4) has these fields, no file, and no operation
// reads or writes it; it stays empty.
inline constexpr StoreField BanStoreFields[] = {
    {"Key", FieldKind::AutoKey},
    {"BanIp", FieldKind::Text},
};

} // namespace vantorel
