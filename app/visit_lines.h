#pragma once

#include "agent/agent_book.h"
#include <QByteArray>

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <set>

namespace vantorel {

class GeoTables;
class VisitLog;

// `--visits-out`: each visit taken in this run as one JSON line in UTF-8,
// written when its investigations have ended: the keys of `--export json`,
// then the visitor's location code and place ("place_code", "place"), the
// visit's time in UTC ("time_utc") and the name of this instance
// ("instance"). Each line is one write to a file opened for appending.
//
// No line is lost to a kill: the positions of the visits opened in this run
// go to a journal in the log folder (`visits-out.pending`, "+P" when visit P
// opens, "-P" once its line is written). The next start writes the lines
// still owed there, from the stores, with what the visits had. A kill between
// a line and its "-P" writes that line twice; a reader keeps one per
// instance, key and time_utc.
//
// A write that fails (disk full) is told once on the status line; its line
// and the later ones wait in memory, in order, up to a bound, and are
// written by the next line or a retry each second, told with their count
// once they are, as are the lines beyond the bound that were not kept. A
// line written in part is finished by its rest while the file still ends
// with that part; when the file was reopened or cut meanwhile, the line is
// written whole on a fresh line. A reader that went away (EPIPE) is told
// once; later lines are counted, not kept.
class VisitLines : public QObject {
    Q_OBJECT
public:
    // `path` in the system's bytes; "-" is stdout.
    VisitLines(VisitLog& log, const GeoTables& geo, QByteArray path, QObject* parent = nullptr);
    ~VisitLines() override;

    bool toStdout() const { return path_ == "-"; }

    // Opens the file, made when missing; when it cannot, the line for stderr
    // that says why.
    QByteArray open();
    // The log's stores are loaded: the lines a killed run owed are written,
    // and from now on the visits that open are journalled.
    void resume();
    // Log rotation: the file is opened again under its name, and later lines
    // go there. When that fails the status says so and lines go on to the
    // file already open.
    void reopen();
    // The program ends: what waits is written if it can be. Returns the
    // status text of the lines not written (empty when there are none); a
    // part of a line left at the file's end is cut off, so that the file
    // ends with a whole line.
    QByteArray finish();

    // The bound on the bytes of waiting lines (64 MiB).
    void setWaitingLimit(qint64 bytes) { waitingLimit_ = bytes; }
    // The "instance" of every line (the host name unless set).
    void setInstance(const QByteArray& name) { instance_ = name; }

private:
    struct Line {
        int position;
        QByteArray bytes;
        int generation;      // of the log the position belongs to
        bool waited = false; // a write failed while it was there to write
    };

    void write(int p);
    // Writes the waiting lines in order; true when none is left.
    bool writeWaiting();
    void failed(int error);
    bool tornLineAtEnd() const;
    bool cutTornLine();
    QByteArray said(const QByteArray& what) const;
    void journal(char mark, int p);
    void lineWritten(const Line& line);
    void compactJournal();

    VisitLog& log_;
    const GeoTables& geo_;
    AgentBook agents_; // what the visits' User-Agent headers say
    QByteArray path_;
    int fd_ = -1;
    std::deque<Line> waiting_;
    qint64 waitingBytes_ = 0;
    qint64 waitingLimit_ = qint64(64) << 20;
    QTimer retry_;           // while lines wait
    bool failing_ = false;   // a failure was told; lines not yet written again
    bool freshLine_ = false; // the file ends within a line that is not ours to finish
    qsizetype torn_ = 0;     // bytes of the first waiting line already written
    qint64 tornEnd_ = -1;    // where those bytes end in a regular file
    int late_ = 0;           // lines written after waiting, since the failure
    int dropped_ = 0;        // lines beyond the bound, since the failure
    QByteArray tornFate_;    // how the torn line was finished, for the status
    bool readerGone_ = false;
    int notWritten_ = 0; // lines for a reader that went away
    QByteArray instance_;
    QByteArray journalPath_;
    int journalFd_ = -1;
    bool journalling_ = false;
    bool journalFailed_ = false; // told once
    std::set<int> owed_;         // positions opened whose lines are not written yet
    int generation_ = 0;         // counts the log switches: positions start again
};

// The instant of a visit's local time text ("hh:mm:ss dd.mm.yyyy", any
// separators) in UTC as RFC 3339 ("yyyy-mm-ddThh:mm:ssZ"), read in this
// machine's time zone; empty when the text is no such time. Within the hour
// a clock goes back, always the same one of the two instants.
QByteArray utcTimeOf(const QByteArray& localTime);

// The host name, for "instance" when --instance is not given.
QByteArray hostName();

// The run's lines for `--visits-out PATH`, opened; null without the option.
// When they cannot be opened, `failure` gets the line for stderr.
std::unique_ptr<VisitLines> openVisitLines(const std::optional<QByteArray>& path, VisitLog& log,
                                           const GeoTables& geo, QByteArray& failure,
                                           const QByteArray& instance = hostName());

} // namespace vantorel
