#include "program.h"

#include "core/failure.h"
#include "core/text.h"

namespace vantorel {

Program::Program() {
    intake_.setWorkers(&investigations_);
}
Program::~Program() = default;

QByteArray openLog(VisitLog& log, GeoTables& geo, LogStores::Load load) {
    log.status().set(cp1251("Открытие"));
    QByteArray failure;
    try {
        log.LoadStores(load);
        geo.LoadGeoTables();
        log.status().set(cp1251(" Данные загружены. Программа готова к работе "));
    } catch (const Failure& f) {
        failure = f.text();
    }
    // Damaged store files are told last, so that the status keeps them.
    for (const QByteArray& notice : log.loadNotices())
        log.status().set(notice);
    return failure;
}

void Program::trustProxies(const TrustedProxies& proxies) {
    intake_.setTrustedProxies(proxies);
    investigations_.setTrustedProxies(proxies);
}

QByteArray Program::startUp() {
    return openLog(log_, geo_, LogStores::Load::Salvage);
}

void Program::close() {
    intake_.close();
    log_.beginClosing();
    investigations_.close();
    // The close's own rows ("error" for unanswered whois) with the rest.
    log_.writeWaiting();
}

} // namespace vantorel
