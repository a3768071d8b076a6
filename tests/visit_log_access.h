#pragma once

#include "core/visit_log.h"

namespace vantorel {

// Tests arrange a log's tables and store rows directly, where going through
// the request event and the workers' commits would hide what is tested.
struct VisitLogTestAccess {
    static VisitTables& tables(VisitLog& log) { return log.tables_; }
    static LogStores& stores(VisitLog& log) { return *log.stores_; }
};

} // namespace vantorel
