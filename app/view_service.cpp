#include "view_service.h"

#include "core/text.h"
#include "core/visit_log.h"

#include <QDir>
#include <QFile>

namespace vantorel {

ViewService::ViewService(VisitLog& log, const GeoTables& geo)
    : log_(log), geo_(geo), lookup_(geo),
      listener_([this](const HttpRequest& request, const HttpListener::Origin&) {
          return take(request);
      }) {
    turns_.setInterval(0);
    QObject::connect(&turns_, &QTimer::timeout, &listener_, [this] { workOnPutOff(); });
}

ViewService::~ViewService() = default;

QByteArray ViewService::take(const HttpRequest& request) {
    if (!view_)
        return {};
    // Behind others put off, a request waits its turn: they keep their order,
    // and only one walk over the log is ever half done.
    if (putOff_.empty()) {
        if (std::optional<QByteArray> answer =
                view_->respond(request, WorkBudget::milliseconds(SliceMs)))
            return *answer;
    }
    putOff_.push_back({listener_.answerLater(), request});
    turns_.start();
    return {};
}

void ViewService::workOnPutOff() {
    // Requests whose clients have gone are worked on no more.
    while (!putOff_.empty() && !listener_.awaits(putOff_.front().ticket))
        putOff_.pop_front();
    if (!putOff_.empty()) {
        // A view made anew at a log switch takes the request up from the start.
        if (std::optional<QByteArray> answer =
                view_->respond(putOff_.front().request, WorkBudget::milliseconds(SliceMs))) {
            listener_.answer(putOff_.front().ticket, std::move(*answer));
            putOff_.pop_front();
        }
    }
    if (putOff_.empty())
        turns_.stop();
}

void ViewService::reloadTls(const TlsContext& tls) {
    if (listener_.isTls())
        listener_.setTls(tls);
}

QByteArray ViewService::start(const ViewPlace& place, const std::optional<TlsContext>& tls) {
    // On loopback only this machine's users reach the view; anywhere else
    // it wants the token, and with a pair at hand goes over HTTPS, so that
    // neither the token nor the log crosses the network in the clear.
    const bool open = place.isLoopback();
    const bool overTls = !open && tls.has_value();
    if (overTls)
        listener_.setTls(*tls);
    const QByteArray address = (overTls ? "https://" : "http://") + place.addressText() + ':' +
                               QByteArray::number(place.port) + '/';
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
        open ? ViewAccess::loopback(quint16(place.port)) : ViewAccess::withToken(token, overTls);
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
    log_.status().set(cp1251("Просмотр журнала: ") + address + (open ? "" : "?token=" + token));
    return {};
}

} // namespace vantorel
