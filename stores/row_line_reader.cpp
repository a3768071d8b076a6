#include "row_line_reader.h"

#include "store_value.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorel {
namespace {

// Put after the line (an element named "_"): whatever stands between the row
// and it becomes a node of its own, where pugixml could let a last character
// of text go unseen.
constexpr std::string_view Sentinel = "<_/>";

// Every kind of node is kept, so that none passes unseen.
constexpr unsigned ParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_fragment |
                                  pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                                  pugi::parse_doctype | pugi::parse_ws_pcdata;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A name both readers take alike: ASCII letters, digits, '_', '-' and '.',
// no namespace prefix, and none of the names XML keeps for itself.
bool plainName(std::string_view name) {
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (name.empty() || !letter(name[0]) ||
        (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
         (name[2] | 0x20) == 'l'))
        return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

// Every '&' outside CDATA sections starts one of the five entities XML
// defines: pugixml keeps an unknown one as text where Qt's reader refuses it,
// and the two need not agree on character references. (A '&' that only
// seems outside a section, the section's start being in an attribute's
// value, is in a value with a '<', which is refused.)
bool onlyDefinedEntities(std::string_view text) {
    for (std::size_t at = text.find('&'); at != std::string_view::npos;
         at = text.find('&', at + 1)) {
        const std::string_view rest = text.substr(at + 1);
        if (!rest.starts_with("lt;") && !rest.starts_with("gt;") && !rest.starts_with("amp;") &&
            !rest.starts_with("quot;") && !rest.starts_with("apos;"))
            return false;
    }
    return true;
}

// pugixml takes a page of node memory for every line it parses and gives
// it back before the next: each thread keeps the last block given back and
// hands it out again, where malloc and free cost a tenth of the reading. A
// block carries its size before it.
constexpr std::size_t BlockHeader = alignof(std::max_align_t);

struct SpareBlock {
    void* block = nullptr;
    std::size_t size = 0;
    ~SpareBlock() { std::free(block); }
};
thread_local SpareBlock spare;

void* allocateBlock(std::size_t size) {
    if (spare.block && spare.size >= size)
        return static_cast<char*>(std::exchange(spare.block, nullptr)) + BlockHeader;
    auto* block = static_cast<char*>(std::malloc(BlockHeader + size));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + BlockHeader;
}

void freeBlock(void* memory) {
    if (!memory)
        return;
    char* block = static_cast<char*>(memory) - BlockHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    if (spare.block && spare.size >= size) {
        std::free(block);
        return;
    }
    std::free(spare.block);
    spare.block = block;
    spare.size = size;
}

} // namespace

struct RowLineReader::Document {
    pugi::xml_document tree;
};

RowLineReader::RowLineReader() {
    // Set once, before the first document is made: the program reads XML
    // with pugixml nowhere else.
    static const bool blocksKept =
        (pugi::set_memory_management_functions(allocateBlock, freeBlock), true);
    Q_UNUSED(blocksKept);
    document_ = std::make_unique<Document>();
}

RowLineReader::~RowLineReader() = default;

// Decodes store text after the values decoded so far; none when it is no
// store text.
std::optional<QByteArrayView> RowLineReader::decoded(QByteArrayView text) {
    const qsizetype written = decodeStoreUtf8(text, decoded_.data() + used_);
    if (written < 0)
        return std::nullopt;
    used_ += written;
    return QByteArrayView(decoded_.data() + used_ - written, written);
}

bool RowLineReader::read(QByteArrayView line, qsizetype leaveFrom) {
    qsizetype size = line.size();
    while (size > 0 && isSpace(line[size - 1]))
        --size;
    const std::string_view text(line.data(), std::size_t(size));
    if (!text.starts_with("<ROW"))
        return false;
    // Decoded, no value is longer than its form in the line.
    used_ = 0;
    if (decoded_.size() < std::size_t(size))
        decoded_.resize(std::size_t(size));
    if (!emptySections(text))
        return false;
    pugi::xml_document& tree = document_->tree;
    if (!tree.load_buffer_inplace(buffer_.data(), buffer_.size(), ParseOptions,
                                  pugi::encoding_utf8))
        return false;

    // One ROW element and the sentinel.
    const pugi::xml_node row = tree.first_child();
    const pugi::xml_node sentinel = row.next_sibling();
    if (row.type() != pugi::node_element || std::strcmp(row.name(), "ROW") != 0 ||
        sentinel.type() != pugi::node_element || sentinel.next_sibling() ||
        sentinel.first_child() || sentinel.first_attribute() ||
        std::strcmp(sentinel.name(), "_") != 0)
        return false;
    values_.clear();
    return readAttributes(row) && readFields(row, line, leaveFrom);
}

// pugixml gets the line with every CDATA section emptied: a section's end is
// a byte search, and what it holds (most of a store's bytes) is neither
// copied nor scanned again; its place in the line is kept.
bool RowLineReader::emptySections(std::string_view text) {
    constexpr std::string_view Open = "<![CDATA[", Close = "]]>";
    buffer_.clear();
    sections_.clear();
    for (std::size_t from = 0;;) {
        const std::size_t open = text.find(Open, from);
        const std::string_view markup = text.substr(from, open - from);
        // A NUL would end pugixml's reading early; other bytes that are no
        // store text are refused in the values, and anywhere else pugixml
        // finds them.
        if (markup.find('\0') != std::string_view::npos || !onlyDefinedEntities(markup))
            return false;
        buffer_.insert(buffer_.end(), markup.begin(), markup.end());
        if (open == std::string_view::npos)
            break;
        const std::size_t content = open + Open.size();
        const std::size_t close = text.find(Close, content);
        if (close == std::string_view::npos)
            return false;
        buffer_.insert(buffer_.end(), Open.begin(), Open.end());
        sections_.push_back(
            {qsizetype(buffer_.size()), qsizetype(content), qsizetype(close - content)});
        from = close;
    }
    buffer_.insert(buffer_.end(), Sentinel.begin(), Sentinel.end());
    return true;
}

// Plain, distinct attribute names and no '<' in a value (Qt refuses one
// written bare, pugixml takes it).
bool RowLineReader::readAttributes(const pugi::xml_node& row) {
    for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        const QLatin1String latin1(name.data(), qsizetype(name.size()));
        const std::string_view raw = a.value();
        if (!plainName(name) || raw.find('<') != std::string_view::npos ||
            std::any_of(values_.begin(), values_.end(),
                        [&](const RowLineValue& v) { return v.name == latin1; }))
            return false;
        const std::optional<QByteArrayView> value =
            decoded(QByteArrayView(raw.data(), qsizetype(raw.size())));
        if (!value)
            return false;
        values_.push_back({latin1, *value, false});
    }
    return true;
}

// Field elements with no attributes that hold CDATA only.
bool RowLineReader::readFields(const pugi::xml_node& row, QByteArrayView line,
                               qsizetype leaveFrom) {
    // The sections in the order pugixml found them, each by where it stood
    // in the emptied line: the next one, if `cdata` is it.
    std::size_t next = 0;
    const auto section = [&](const pugi::xml_node& cdata) -> const Section* {
        const qsizetype at = cdata.value() - buffer_.data();
        if (cdata.type() != pugi::node_cdata || next >= sections_.size() ||
            sections_[next].inBuffer != at)
            return nullptr;
        return &sections_[next];
    };
    for (pugi::xml_node field = row.first_child(); field; field = field.next_sibling()) {
        const std::string_view name = field.name();
        if (field.type() != pugi::node_element || !plainName(name) || field.first_attribute())
            return false;
        const QLatin1String latin1(name.data(), qsizetype(name.size()));
        // A long text alone in its field is only placed.
        const pugi::xml_node only = field.first_child();
        const Section* alone =
            leaveFrom > 0 && only && !only.next_sibling() ? section(only) : nullptr;
        if (alone && alone->length >= leaveFrom) {
            ++next;
            values_.push_back({latin1, {}, true, alone->inLine, alone->length});
            continue;
        }
        // The field's sections decoded one after the other make its value.
        const qsizetype start = used_;
        for (pugi::xml_node cdata = field.first_child(); cdata; cdata = cdata.next_sibling()) {
            const Section* part = section(cdata);
            if (!part || !decoded(line.sliced(part->inLine, part->length)))
                return false;
            ++next;
        }
        values_.push_back({latin1, QByteArrayView(decoded_.data() + start, used_ - start), true});
    }
    // A section pugixml did not see as one (in a comment, say) was refused
    // above with what held it; every one is a field's.
    return next == sections_.size();
}

} // namespace vantorel
