#include "program.h"

#include "core/failure.h"
#include "core/text.h"

#include <future>

namespace vantorel {

Program::Program() {
    intake_.setWorkers(&investigations_);
}
Program::~Program() = default;

QByteArray openLog(VisitLog& log, GeoTables& geo, LogStores::Load load) {
    log.status().set(cp1251("Открытие"));
    QByteArray failure;
    // The reference tables are read on a thread of their own while the
    // stores load, instead of after them, when every other core has gone
    // idle: a start takes the longer of the two, not their sum. They are
    // taken as in turn: not at all when the stores fail, as far as they
    // were read when they fail themselves.
    GeoTables read;
    std::future<void> reading = std::async(std::launch::async, [&read] { read.LoadGeoTables(); });
    try {
        log.LoadStores(load);
        reading.wait();
        geo = std::move(read);
        reading.get();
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
