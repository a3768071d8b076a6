#pragma once

#include "options.h"

#include "core/http_listener.h"
#include "report/geo_lookup.h"
#include "view/log_view.h"

#include <QByteArray>

#include <memory>

namespace vantorel {

class VisitLog;

// The log in a browser beside the intake: a listener of its own, made of the
// same code as the visitors' with the same limits, answering from the view.
// It reads the tables on the main thread between visits, as the window does.
class ViewService {
public:
    ViewService(VisitLog& log, const GeoTables& geo);
    ~ViewService();

    // Listens at `place`; off loopback a token is made first, kept in
    // TokenFile and named in the status line with the view's address.
    // Returns the failure's text, empty when the view listens.
    QByteArray start(const ViewPlace& place);

    static QString tokenFile() { return QStringLiteral("./Data/view-token"); }

private:
    VisitLog& log_;
    const GeoTables& geo_;
    GeoLookup lookup_;
    std::unique_ptr<LogView> view_;
    HttpListener listener_;
};

} // namespace vantorel
