#pragma once

#include "options.h"

#include "http/http_listener.h"
#include "report/geo_lookup.h"
#include "view/log_view.h"

#include <QByteArray>
#include <QTimer>

#include <deque>
#include <memory>

namespace vantorel {

class VisitLog;

// The log in a browser beside the intake: a listener of its own, made of the
// same code as the visitors' with the same limits, answering from the view.
// It reads the tables on the main thread between visits, as the window does,
// in turns of at most SliceMs: a request that needs longer (a filter or the
// statistics over a big log) is put off and taken up again at the next turn,
// in the order they came, so that a visitor's 302 never waits for more than
// a turn.
class ViewService {
public:
    ViewService(VisitLog& log, const GeoTables& geo);
    ~ViewService();

    // Listens at `place`; off loopback a token is made first, kept in
    // TokenFile and named in the status line with the view's address.
    // Returns the failure's text, empty when the view listens.
    // `tls`: the intake's pair, which a view off loopback is served with.
    QByteArray start(const ViewPlace& place, const std::optional<TlsContext>& tls = {});
    // A pair read again (SIGHUP), for a view served over TLS.
    void reloadTls(const TlsContext& tls);

    static QString tokenFile() { return QStringLiteral("./Data/view-token"); }

    static constexpr int SliceMs = 5;

private:
    QByteArray take(const HttpRequest& request);
    void workOnPutOff();

    struct PutOff {
        HttpListener::Ticket ticket;
        HttpRequest request;
    };

    VisitLog& log_;
    const GeoTables& geo_;
    GeoLookup lookup_;
    std::unique_ptr<LogView> view_;
    HttpListener listener_;
    std::deque<PutOff> putOff_; // oldest first; only the first is worked on
    QTimer turns_;              // a turn of the put-off work, once the loop is free
};

} // namespace vantorel
