#include "program.h"

#include "core/failure.h"
#include "core/text.h"

namespace vantorel {

Program::Program() {
    log_.setWorkers(&investigations_);
}
Program::~Program() = default;

QByteArray Program::startUp() {
    log_.setStatus(cp1251("Открытие"));
    try {
        log_.LoadStores();
        geo_.LoadGeoTables();
    } catch (const Failure& failure) {
        return failure.text();
    }
    log_.setStatus(cp1251(" Данные загружены. Программа готова к работе "));
    return {};
}

void Program::close() {
    log_.beginClosing();
    investigations_.close();
}

} // namespace vantorel
