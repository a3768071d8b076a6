#include "program.h"

#include "core/failure.h"
#include "core/text.h"

namespace vantorel {

Program::Program() {
    intake_.setWorkers(&investigations_);
}
Program::~Program() = default;

QByteArray Program::startUp(LogStores::Load load) {
    log_.status().set(cp1251("Открытие"));
    QByteArray failure;
    try {
        log_.LoadStores(load);
        geo_.LoadGeoTables();
        log_.status().set(cp1251(" Данные загружены. Программа готова к работе "));
    } catch (const Failure& f) {
        failure = f.text();
    }
    // Damaged store files are told last, so that the status keeps them.
    for (const QByteArray& notice : log_.loadNotices())
        log_.status().set(notice);
    return failure;
}

void Program::close() {
    intake_.close();
    log_.beginClosing();
    investigations_.close();
}

} // namespace vantorel
