#pragma once

#include "visit_tables.h"

#include <QByteArray>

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
    virtual void restoreHop(int position, int slot, HopRecord&& hop) = 0;
    virtual void restoreEnv(int position, QByteArray&& keyValue) = 0;
};

// The three stores that outlive a run: visits ClientDataSet1
// ("./Data/info.xml"), route hops ClientDataSet2 ("./Data/inTrace.xml") and
// environment captures ClientDataSet3 ("./Data/env.xml"); the ban store
// ClientDataSet4 has no file and nothing uses it. Every append is on disk
// when it returns. Main thread only; workers reach it through the visit log.
//
// Each row carries the mark of its visit (the run's id and the visit's
// position in that run), so that rows appended in any order go back to their
// own visit, and a later run's visit never takes an earlier run's rows.
class LogStores {
public:
    // `tell` shows a status text (a store file whose old content was kept).
    explicit LogStores(std::function<void(const QByteArray& text)> tell);
    ~LogStores();
    LogStores(const LogStores&) = delete;
    LogStores& operator=(const LogStores&) = delete;

    // Each throws Failure when the row cannot be stored.
    void appendVisit(int p, const TVisitRecord& visit);
    void appendHop(int p, const HopRecord& hop);
    void appendEnv(int p, const TEnvRecord& env);

    // Start-up: hands the rows of the files to `sink`, in the order visit,
    // route, environment store, calling `progress` every so often while it
    // reads. When none of the files exists it creates the three empty
    // stores. Throws Failure: the store that failed refuses every later
    // append, the stores after it start empty.
    void LoadStores(StoreSink& sink, const std::function<void()>& progress);

    // The key of visit p's row in the visit store; 0 when it has none.
    qint64 visitKey(int p) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantorel
