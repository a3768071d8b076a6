#pragma once

#include "store_layouts.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <vector>

namespace vantorel {

// A store file in the form the program writes it (its header, one row per
// line, the trailer) can be read in pieces on several threads: each piece is
// a run of whole row lines, given the tags around it that make it a document
// of its own, and read by the XML reader like a whole file. The rows of all
// pieces in file order are the rows of the file.
struct StorePiece {
    qint64 begin = 0; // byte offsets in the file
    qint64 end = 0;
    bool first = false; // holds the header
    bool last = false;  // holds the trailer
};

// The pieces of about pieceSize bytes each, cut where a row line begins. One
// piece, the whole file, when the file is not in that form: its header not
// the program's, or no trailer at its end (a torn last row).
std::vector<StorePiece> storePieces(QFile& file, StoreLayout layout, qint64 pieceSize);

// Reads one piece of a file as a document of its own.
class StorePieceDevice final : public QIODevice {
public:
    StorePieceDevice(const QString& path, const StorePiece& piece);
    bool open(OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    StorePiece piece_;
    QByteArray before_, after_;
    qint64 at_ = 0; // the position in the piece's document
};

} // namespace vantorel
