#pragma once

#include "core/failure.h"
#include "data_packet.h"
#include "store_value.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QLatin1String>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantorel {

// Builds the row of a row line from its values as a reading finds them: its
// attributes in line order, then its field elements. Both readings build a
// row through it, so that they cannot differ in what a line's values make.
// Defined here in full: it runs for every value of every row, and the
// readings that call it live in files of their own.
class PacketRowBuilder {
public:
    explicit PacketRowBuilder(StoreLayout layout) : layout_(layout) {
        for (std::size_t f = 0; f < layout.size(); ++f) {
            names_.emplace_back(layout[f].name.data(), qsizetype(layout[f].name.size()));
            if (!layout[f].whole.empty())
                wholeNames_.emplace_back(int(f), QLatin1String(layout[f].whole.data(),
                                                               qsizetype(layout[f].whole.size())));
        }
    }

    StoreLayout layout() const { return layout_; }
    ReadRow& row() { return row_; }

    void begin() {
        row_.key = 0;
        clearBytes(row_.mark);
        row_.completes = false;
        // The values are emptied in place, each keeping a buffer no record
        // shares: the list is not made anew for every row.
        const qsizetype fields = qsizetype(layout_.size()) - 1;
        if (row_.values.size() != fields)
            row_.values = QList<QByteArray>(fields);
        for (QByteArray& value : row_.values)
            clearBytes(value);
        row_.places.clear();
        hint_ = 0;
        wholes_.clear();
    }

    // Throws Failure for a key that is no integer.
    void attribute(QAnyStringView name, QByteArrayView value) {
        if (const int f = wholeIndex(name); f > 0) {
            wholes_.emplace_back(f, value.toByteArray());
            return;
        }
        const bool completes = sameName(name, QLatin1String(CompletesAttribute));
        if (completes || sameName(name, QLatin1String(MarkAttribute))) {
            setBytes(row_.mark, value);
            row_.completes = completes;
            return;
        }
        const int f = fieldIndex(name, hint_);
        if (f < 0)
            return;
        hint_ = f + 1;
        set(f, value);
    }

    // The whole value is taken where it agrees with its field: one that
    // another program changed in the field alone stays as changed.
    void endAttributes() {
        for (auto& [f, value] : wholes_) {
            QByteArray& field = row_.values[f - 1];
            if (value.size() > TextFieldSize && value.startsWith(field) &&
                field.size() == TextFieldSize)
                field = std::move(value);
        }
    }

    // The field a field element names; -1 when none.
    int elementField(QAnyStringView name) const { return fieldIndex(name, -1); }

    // A field element's value; none for f < 0. Throws as attribute does.
    void element(int f, QByteArrayView value) {
        if (f >= 0)
            set(f, value);
    }

    // A memo (f > 0) left in the file: its place instead of its bytes.
    void leaveInFile(int f, TextPlace place) {
        dropPlace(f - 1);
        clearBytes(row_.values[f - 1]);
        row_.places.emplace_back(f - 1, place);
    }

private:
    void set(int f, QByteArrayView value) {
        value = cutToField(layout_[std::size_t(f)], value);
        if (f > 0) {
            dropPlace(f - 1);
            setBytes(row_.values[f - 1], value);
            return;
        }
        const auto key = storeInteger(value);
        if (!key)
            throw notAnInteger(value.toByteArray());
        row_.key = *key;
    }

    void dropPlace(int i) {
        std::erase_if(row_.places, [i](const auto& place) { return place.first == i; });
    }

    // The field whose whole value the attribute keeps; 0 when none.
    int wholeIndex(QAnyStringView attr) const {
        for (const auto& [f, name] : wholeNames_) {
            if (sameName(attr, name))
                return f;
        }
        return 0;
    }

    // The field an attribute names, trying the written order first.
    int fieldIndex(QAnyStringView name, int hint) const {
        const auto same = [&](QLatin1String field) { return sameName(name, field); };
        if (hint >= 0 && hint < int(names_.size()) && same(names_[std::size_t(hint)]))
            return hint;
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (same(names_[i]))
                return int(i);
        return -1;
    }

    // Names in the files are matched without regard to letter case. Case
    // folds one unit to one unit: names of other lengths differ.
    static bool sameName(QAnyStringView name, QLatin1String field) {
        if (name.size() != field.size())
            return false;
        // Names as the program writes them, the common case, match byte for byte.
        const bool exact = name.visit([&](auto text) {
            if constexpr (std::is_same_v<decltype(text), QLatin1String>)
                return std::memcmp(text.data(), field.data(), std::size_t(field.size())) == 0;
            return false;
        });
        if (exact)
            return true;
        return QAnyStringView::compare(name, field, Qt::CaseInsensitive) == 0;
    }

    // The rows' values are set in place: a buffer no record shares any more
    // (a hop's, whose texts are copied out) is used again, not made anew per
    // row.
    static void setBytes(QByteArray& to, QByteArrayView bytes) {
        if (!to.isDetached())
            to = QByteArray();
        to.resize(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(to.data(), bytes.data(), std::size_t(bytes.size()));
    }

    static void clearBytes(QByteArray& bytes) {
        if (bytes.isDetached())
            bytes.resize(0);
        else
            bytes = QByteArray();
    }

    StoreLayout layout_;
    std::vector<QLatin1String> names_;
    std::vector<std::pair<int, QLatin1String>> wholeNames_; // the fields kept whole as well
    ReadRow row_;
    int hint_ = 0;                                   // the field after the last one named
    std::vector<std::pair<int, QByteArray>> wholes_; // this row's whole values; rare: copied
};

} // namespace vantorel
