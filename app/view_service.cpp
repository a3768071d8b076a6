#include "view_service.h"

#include "core/text.h"
#include "core/visit_log.h"

#include <QDir>
#include <QFile>

namespace vantorel {

ViewService::ViewService(VisitLog& log, const GeoTables& geo)
    : log_(log), geo_(geo), lookup_(geo),
      listener_([this](const HttpRequest& request, const QByteArray&, quint16) {
          return view_ ? view_->respond(request) : QByteArray();
      }) {}

ViewService::~ViewService() = default;

QByteArray ViewService::start(const ViewPlace& place) {
    const QByteArray address =
        "http://" + place.addressText() + ':' + QByteArray::number(place.port) + '/';
    // On loopback only this machine's users reach the view; anywhere else
    // it wants the token.
    const bool open = place.isLoopback();
    QByteArray token;
    if (open) {
        QFile::remove(tokenFile()); // an earlier run's, good for nothing now
    } else {
        token = ViewAccess::newToken();
        QDir().mkpath(QStringLiteral("./Data"));
        if (!ViewAccess::writeTokenFile(tokenFile(), token))
            return "Cannot write " + toCp1251(tokenFile());
    }
    const ViewAccess access =
        open ? ViewAccess::loopback(quint16(place.port)) : ViewAccess::withToken(token);
    view_ = std::make_unique<LogView>(log_.tables(), geo_, lookup_, access);
    QObject::connect(&log_, &VisitLog::visitChanged, &listener_, [this] { view_->noteChange(); });
    // The view's places, lists and statistics are of the log that went into
    // its archive: a new log gets a new view.
    QObject::connect(&log_, &VisitLog::logSwitched, &listener_, [this, access] {
        view_ = std::make_unique<LogView>(log_.tables(), geo_, lookup_, access);
    });
    if (!listener_.start(place.port, place.address))
        return cp1251("Просмотр журнала не запущен: адрес ") + address +
               cp1251(" занят или недоступен");
    log_.setStatus(cp1251("Просмотр журнала: ") + address + (open ? "" : "?token=" + token));
    return {};
}

} // namespace vantorel
