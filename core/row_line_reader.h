#pragma once

#include <QByteArrayView>
#include <QLatin1String>

#include <vector>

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

// Reads a row line of a store file in the one form the program writes, a
// byte scan several times faster than Qt's stream reader: one ROW element,
// nothing before it and only white space after it; its attributes each
// after one space, name="value", the value free of '<' and of references
// other than the five entities XML defines; then field elements without
// attributes, each holding CDATA sections only, closed by </ROW>; every
// name plain ASCII, every text one the store encoding produces. Any other
// line, damaged, edited by hand or merely unusual, is refused, and Qt's
// reader reads it: what that reader makes of a line stays the rule.
class RowLineReader {
public:
    // Reads `line`, its line end included; false when it refuses it. A field
    // element's text of `leaveFrom` bytes and more in one CDATA section is
    // only placed: the caller checks it, and decodes it or leaves it in the
    // file, once, as the field asks (0: every text is decoded).
    bool read(QByteArrayView line, qsizetype leaveFrom = 0);
    // The row's attributes, then its field elements, each in line order.
    const std::vector<RowLineValue>& values() const { return values_; }

private:
    bool readAttributes();
    bool readFields(qsizetype leaveFrom);
    bool readAttributeValue(QByteArrayView raw);

    QByteArrayView line_; // the line being read, and how far
    qsizetype at_ = 0;
    std::vector<char> decoded_; // the values' bytes, as much as the line at most
    qsizetype used_ = 0;
    std::vector<RowLineValue> values_;
};

} // namespace vantorel
