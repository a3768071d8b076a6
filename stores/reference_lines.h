#pragma once

#include "packet_tally.h"
#include "row_builder.h"

#include <QByteArrayView>
#include <QString>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

namespace vantorel {

// The reference reading: Qt's stream reader, given a store file line by
// line, so that a line that does not read costs no other: the reader is set
// up anew after it, as if the rows began at the next line. It reads the
// header, and the row lines the fast reading leaves to it (every line in
// the reference reading).
class ReferenceLines {
public:
    enum class Mode { Header, Rows, Closing };

    ReferenceLines(PacketRowBuilder& builder, PacketTally& tally)
        : builder_(builder), tally_(tally) {}

    Mode mode() const { return mode_; }
    bool ended() const { return ended_; }
    bool seenPacket() const { return seenPacket_; }
    QXmlStreamReader& reader() { return *r_; }

    void startDocument();
    void startInRows() { restart(Mode::Rows); }

    // One line, its line end included (none only for the last line of the
    // header). `at` is its byte offset, `number` its line number. `refused`:
    // what the store said of the row the fast reading read from this line,
    // which the line is read again to place.
    void line(QByteArrayView line, qint64 at, qint64 number,
              const std::optional<QString>& refused = std::nullopt);
    // The fast reading read a line: the XML reader is no longer where the
    // next line begins.
    void fellBehind() { behind_ = true; }
    // The rest of a file whose header never ended.
    void headerTail(QByteArrayView bytes);

private:
    void checkLine(QByteArrayView line);
    void restart(Mode mode);
    QString placed(const QString& complaint, QByteArrayView line) const;
    void fail(const QString& complaint);
    void readTokens();
    void token(QXmlStreamReader::TokenType token);
    void startElement();
    void characters();
    void endElement();
    void startRow();

    PacketRowBuilder& builder_;
    PacketTally& tally_;
    std::unique_ptr<QXmlStreamReader> r_;
    Mode mode_ = Mode::Header;
    bool ended_ = false;
    bool seenPacket_ = false;
    bool behind_ = false; // the fast reading read the lines since the XML reader's last
    qint64 fed_ = 0;      // UTF-16 units given to the reader
    qint64 tokenEnd_ = 0; // where its last token ended
    qint64 spaceRun_ = 0; // white space at the end of what it was given
    qint64 readerLine_ = 0;
    qint64 loneCarriageReturns_ = 0; // in the line fed last
    int depth_ = 0;
    int rowsOnLine_ = 0;
    bool inRow_ = false;
    int elementField_ = -1;
    QByteArray elementValue_;
    std::optional<QString> failure_;
};

} // namespace vantorel
