#pragma once

#include "store_layouts.h"

#include <QByteArray>
#include <QIODevice>

#include <vector>

namespace vantorel {

// A store file in the form the program writes it (its header, one row per
// line, the trailer) can be read in pieces on several threads: each piece is
// a run of whole row lines, read as the rows of a document of its own. The
// rows of all pieces in file order are the rows of the file.
struct StorePiece {
    qint64 begin = 0; // byte offsets in the file
    qint64 end = 0;
    bool first = false; // holds the header
    bool last = false;  // holds the trailer
};

// The pieces of about pieceSize bytes each, cut where a row line begins. One
// piece, the whole file, when the file is not in that form: its header not
// the program's, or no trailer at its end (a torn last row).
std::vector<StorePiece> storePieces(QIODevice& file, StoreLayout layout, qint64 pieceSize);

} // namespace vantorel
