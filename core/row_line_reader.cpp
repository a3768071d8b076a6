#include "row_line_reader.h"

#include "store_value.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace vantorel {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameByte(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name both readers take alike: ASCII letters, digits, '_', '-' and '.',
// no namespace prefix, and none of the names XML keeps for itself.
bool plainName(QByteArrayView name) {
    return !name.isEmpty() && isLetter(name[0]) &&
           !(name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
             (name[2] | 0x20) == 'l');
}

QLatin1String latin1(QByteArrayView name) {
    return QLatin1String(name.data(), name.size());
}

std::string_view view(QByteArrayView bytes) {
    return {bytes.data(), std::size_t(bytes.size())};
}

// The five entities XML defines and the characters they stand for: the
// only references a value may hold.
struct Entity {
    std::string_view name;
    char character;
};
constexpr std::array<Entity, 5> Entities{
    {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}}};

constexpr std::string_view SectionOpen = "<![CDATA[", SectionClose = "]]>";

} // namespace

bool RowLineReader::read(QByteArrayView line, qsizetype leaveFrom) {
    qsizetype size = line.size();
    while (size > 0 && isSpace(line[size - 1]))
        --size;
    line_ = line.first(size);
    at_ = 0;
    used_ = 0;
    values_.clear();
    // Decoded, no value is longer than its form in the line.
    if (decoded_.size() < std::size_t(size))
        decoded_.resize(std::size_t(size));
    if (!line_.startsWith("<ROW") || (at_ = 4, !readAttributes()))
        return false;
    const QByteArrayView rest = line_.sliced(at_);
    if (rest == "/>")
        return true;
    if (!rest.startsWith('>'))
        return false;
    ++at_;
    return readFields(leaveFrom);
}

// Each attribute as ` name="value"`; stops before anything else.
bool RowLineReader::readAttributes() {
    const qsizetype attributes = qsizetype(values_.size());
    while (at_ < line_.size() && line_[at_] == ' ') {
        const qsizetype nameAt = at_ + 1;
        qsizetype end = nameAt;
        while (end < line_.size() && isNameByte(line_[end]))
            ++end;
        const QByteArrayView name = line_.sliced(nameAt, end - nameAt);
        if (!plainName(name) || end + 2 > line_.size() || line_[end] != '=' ||
            line_[end + 1] != '"')
            return false;
        const qsizetype valueAt = end + 2;
        const auto* quote = static_cast<const char*>(
            std::memchr(line_.data() + valueAt, '"', std::size_t(line_.size() - valueAt)));
        if (!quote)
            return false;
        const qsizetype close = quote - line_.data();
        // Names are distinct, as XML wants them.
        if (std::any_of(values_.begin() + attributes, values_.end(),
                        [&](const RowLineValue& v) { return v.name == latin1(name); }))
            return false;
        values_.push_back({latin1(name), {}, false});
        if (!readAttributeValue(line_.sliced(valueAt, close - valueAt)))
            return false;
        at_ = close + 1;
    }
    return true;
}

// A value's bytes with its entities resolved, decoded after the row's
// earlier values; false when it holds a '<', another reference or no store
// text. (A character of several bytes cannot stand on both sides of an
// entity: decoded in parts, the value reads as it would whole.)
bool RowLineReader::readAttributeValue(QByteArrayView raw) {
    const auto find = [&](char c, qsizetype from) -> qsizetype {
        const void* at = std::memchr(raw.data() + from, c, std::size_t(raw.size() - from));
        return at ? static_cast<const char*>(at) - raw.data() : -1;
    };
    if (find('<', 0) >= 0)
        return false;
    const qsizetype start = used_;
    for (qsizetype from = 0;;) {
        const qsizetype amp = find('&', from);
        const QByteArrayView part = raw.sliced(from, (amp < 0 ? raw.size() : amp) - from);
        const qsizetype written = decodeStoreUtf8(part, decoded_.data() + used_);
        if (written < 0)
            return false;
        used_ += written;
        if (amp < 0)
            break;
        const std::string_view after = view(raw.sliced(amp + 1));
        const auto entity = std::find_if(Entities.begin(), Entities.end(), [&](const Entity& e) {
            return after.starts_with(e.name);
        });
        if (entity == Entities.end())
            return false;
        decoded_[std::size_t(used_++)] = entity->character;
        from = amp + 1 + qsizetype(entity->name.size());
    }
    values_.back().value = QByteArrayView(decoded_.data() + start, used_ - start);
    return true;
}

// Each field as `<name>` CDATA sections `</name>`, up to `</ROW>`, which ends
// the line.
bool RowLineReader::readFields(qsizetype leaveFrom) {
    const std::string_view line = view(line_);
    while (!line.substr(std::size_t(at_)).starts_with("</ROW>")) {
        if (at_ >= line_.size() || line_[at_] != '<')
            return false;
        qsizetype end = at_ + 1;
        while (end < line_.size() && isNameByte(line_[end]))
            ++end;
        const QByteArrayView name = line_.sliced(at_ + 1, end - at_ - 1);
        if (!plainName(name) || end >= line_.size() || line_[end] != '>')
            return false;
        at_ = end + 1;
        // The sections' places first: one long section alone is only placed.
        const qsizetype sectionsAt = at_;
        qsizetype sections = 0, firstAt = 0, firstLength = 0;
        while (line.substr(std::size_t(at_)).starts_with(SectionOpen)) {
            const std::size_t content = std::size_t(at_) + SectionOpen.size();
            const std::size_t close = line.find(SectionClose, content);
            if (close == std::string_view::npos)
                return false;
            if (sections++ == 0) {
                firstAt = qsizetype(content);
                firstLength = qsizetype(close - content);
            }
            at_ = qsizetype(close + SectionClose.size());
        }
        const qsizetype closingAt = at_;
        if (!line_.sliced(at_).startsWith("</") || !line_.sliced(at_ + 2).startsWith(name) ||
            line_.size() <= at_ + 2 + name.size() || line_[at_ + 2 + name.size()] != '>')
            return false;
        at_ += 2 + name.size() + 1;
        if (leaveFrom > 0 && sections == 1 && firstLength >= leaveFrom) {
            values_.push_back({latin1(name), {}, true, firstAt, firstLength});
            continue;
        }
        const qsizetype start = used_;
        for (qsizetype s = sectionsAt; s < closingAt;) {
            const qsizetype content = s + qsizetype(SectionOpen.size());
            const qsizetype close = qsizetype(line.find(SectionClose, std::size_t(content)));
            const qsizetype written =
                decodeStoreUtf8(line_.sliced(content, close - content), decoded_.data() + used_);
            if (written < 0)
                return false;
            used_ += written;
            s = close + qsizetype(SectionClose.size());
        }
        values_.push_back(
            {latin1(name), QByteArrayView(decoded_.data() + start, used_ - start), true});
    }
    return at_ + 6 == line_.size();
}

} // namespace vantorel
