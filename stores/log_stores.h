#pragma once

#include "core/reverse_name.h"
#include "core/visit_tables.h"
#include "data_packet.h"
#include "store_file.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace vantorel {

// Where a load puts the rows it read: the visits in the order they arrived,
// then the hops and environment captures of the visits it placed.
class StoreSink {
public:
    virtual ~StoreSink() = default;
    // The position the visit took; none when there is no room for it, which
    // ends the visits.
    virtual std::optional<int> restoreVisit(TVisitRecord&& visit) = 0;
    // Hops of the visit that followed each other in the file, as a route;
    // later ones write over the slots they share with earlier ones.
    virtual void restoreRoute(int position, TRouteRecord&& route) = 0;
    virtual void restoreEnv(int position, StoreText&& keyValue) = 0;
};

// The three stores of a log folder ("./Data" for the live log): visits
// ClientDataSet1 ("info.xml"), route hops ClientDataSet2 ("inTrace.xml") and
// environment captures ClientDataSet3 ("env.xml"); the ban store
// ClientDataSet4 has no file and nothing uses it. A visit's row is on disk
// when its append returns, before the visitor is answered; the rows that
// follow it (whois answer, hops, capture) wait for retryWaiting, which the
// owner calls once the event loop's pass is done, so that a busy moment's
// rows go in one write per file (the next visit's append takes its file's
// along). Main thread only; workers reach it through the visit log.
//
// Each row carries the mark of its visit (the run's id and the visit's
// position in that run), so that rows appended in any order go back to their
// own visit, and a later run's visit never takes an earlier run's rows.
//
// A visit's row is appended when the visit is taken in, with an empty whois
// text; the whois answer and the reverse DNS name follow as rows that
// complete it, and the load puts them together. Files whose visit rows hold the whois text load as
// they are.
class LogStores {
public:
    // `tell` shows a status text: a store file whose old content was kept, a
    // write that failed, rows written late or not stored.
    LogStores(const QString& dir, std::function<void(const QByteArray& text)> tell);
    ~LogStores();
    LogStores(const LogStores&) = delete;
    LogStores& operator=(const LogStores&) = delete;

    // None throws: a row that cannot be written waits in memory (told by a
    // status text), up to a bound beyond which rows are not stored (told too).
    // Those but appendVisit leave their row waiting for retryWaiting; the
    // visit's row is written at once unless `when` says Later.
    void appendVisit(int p, const TVisitRecord& visit, StoreFile::Save when = StoreFile::Save::Now);
    // The whois answer of visit p, completing its row.
    void appendWhois(int p, const QByteArray& whois);
    // What DNS answered of the visitor's address, in another row completing
    // visit p's.
    void appendReverseName(int p, const ReverseName& found);
    void appendHop(int p, const HopRecord& hop);
    void appendEnv(int p, const TEnvRecord& env);
    // Writes the rows that wait, if any, and tells of an original of a
    // damaged file that could not be kept; true while rows still wait or
    // originals are being kept.
    bool retryWaiting();
    bool hasWaiting() const;
    // Waits until the originals of damaged files are kept (or tells that
    // they could not be).
    void finishKeeping();
    // The bound on the bytes of waiting rows (64 MiB).
    void setWaitingLimit(qint64 bytes);

    // Start-up: hands the rows of the files to `sink`, in the order visit,
    // route, environment store, calling `progress` every so often while it
    // reads. When none of the files exists it creates the three empty
    // stores. Each store loads on its own. A file with damaged row lines
    // gives its other rows; its original is kept under a dated name and a
    // notice says so. A file that cannot be read at all is put aside under
    // a dated name and its store starts empty; so is a FIFO, a socket, a
    // device or a directory at a store's name, never read, and told by a
    // notice. Throws Failure, after all three, with the texts of those that
    // could not be read. The original
    // is copied while the program goes on (retryWaiting tells if it could
    // not be).
    //
    // Read only: nothing in the folder is written, renamed or copied; a
    // damaged file is told all the same, and a switch to a new log that was
    // cut short is left as it is.
    enum class Load { Salvage, ReadOnly };
    void LoadStores(StoreSink& sink, const std::function<void()>& progress,
                    Load load = Load::Salvage);
    // Writes the three empty stores of a new log (keys from 1). Throws
    // Failure.
    void startEmpty();
    // The log's files now live in `dir` (its archive); rows still to come
    // are appended there.
    void movedTo(const QString& dir);
    // How the next load reads the files (the fast reading unless told).
    void setReading(PacketReading reading);
    // The notices of the last load: damaged lines skipped, originals kept.
    const QList<QByteArray>& loadNotices() const;

    // The key of visit p's row in the visit store; 0 when it has none.
    qint64 visitKey(int p) const;

private:
    // A row completing visit p's with the texts `part` holds.
    void appendCompleting(int p, const TVisitRecord& part);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantorel
