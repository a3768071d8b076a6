#pragma once

#include <QByteArrayView>
#include <QLatin1String>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

namespace vantorel {

// One value of a row line: an attribute of the row or a field element in
// it, its text decoded to the bytes it stands for. Names and values are
// valid until the next line is read.
struct RowLineValue {
    QLatin1String name;
    QByteArrayView value;
    bool element = false;
    // A long text only placed, neither checked nor decoded: its place in the
    // line (value stays empty).
    qsizetype placeAt = 0;
    qsizetype placeLength = 0;
};

// Reads a row line of a store file with pugixml, several times faster than
// Qt's stream reader, but only a line in the form the program writes: one
// ROW element, with nothing before it and only white space after it, whose
// attributes and field elements hold CDATA or text that the store encoding
// produces, names of plain ASCII, no character reference, no comment. Any
// other line, damaged, edited by hand or merely unusual, is refused, and Qt's
// reader reads it: what that reader makes of a line stays the rule. pugixml
// parses the line with its CDATA sections emptied (a section's end is a
// byte search); their contents are checked and decoded from the line itself.
class RowLineReader {
public:
    RowLineReader();
    ~RowLineReader();
    RowLineReader(const RowLineReader&) = delete;
    RowLineReader& operator=(const RowLineReader&) = delete;

    // Reads `line`, its line end included; false when it refuses it. A field
    // element's text of `leaveFrom` bytes and more in one CDATA section is
    // only placed: the caller checks it, and decodes it or leaves it in the
    // file, once, as the field asks (0: every text is decoded).
    bool read(QByteArrayView line, qsizetype leaveFrom = 0);
    // The row's attributes, then its field elements, each in line order.
    const std::vector<RowLineValue>& values() const { return values_; }

private:
    bool emptySections(std::string_view text);
    bool readAttributes(const pugi::xml_node& row);
    bool readFields(const pugi::xml_node& row, QByteArrayView line, qsizetype leaveFrom);
    std::optional<QByteArrayView> decoded(QByteArrayView text);

    struct Document;
    std::unique_ptr<Document> document_;
    std::vector<char> buffer_; // pugixml parses in place
    // A CDATA section left out of the buffer: where its content would begin
    // there, where it begins in the line, and its length.
    struct Section {
        qsizetype inBuffer;
        qsizetype inLine;
        qsizetype length;
    };
    std::vector<Section> sections_;
    std::vector<char> decoded_; // the values' bytes, as much as the line at most
    qsizetype used_ = 0;
    std::vector<RowLineValue> values_;
};

} // namespace vantorel
