#include "intake.h"

#include "core/status_line.h"
#include "core/text.h"
#include "core/time_text.h"
#include "core/visit_log.h"
#include "core/visit_workers.h"

#include <QStringBuilder>

#include <algorithm>
#include <exception>

namespace vantorel {
namespace {

// Bytes of 0x20 and below and 0x7F would end or split the answer's header
// line, and bytes from 0x80 up are no part of a URL and read differently by
// every client; the visit keeps its document as received, the header gets
// them percent-encoded.
QByteArray redirect(const QByteArray& location) {
    static constexpr QByteArrayView Head = "HTTP/1.1 302 Moved Temporarily\r\n"
                                           "Location: ";
    static constexpr QByteArrayView Tail = "\r\n"
                                           "Server: Vantorel_lite\r\n"
                                           "Content-Type: text/html\r\n"
                                           "\r\n";
    static constexpr char Hex[] = "0123456789ABCDEF";
    // Made in one piece: every visit gets one.
    QByteArray answer(Head.size() + 3 * location.size() + Tail.size(), Qt::Uninitialized);
    char* to = std::copy(Head.begin(), Head.end(), answer.data());
    for (const char c : location) {
        const auto b = uchar(c);
        if (b <= 0x20 || b >= 0x7F) {
            *to++ = '%';
            *to++ = Hex[b >> 4];
            *to++ = Hex[b & 0xF];
        } else {
            *to++ = c;
        }
    }
    to = std::copy(Tail.begin(), Tail.end(), to);
    answer.truncate(to - answer.constData());
    return answer;
}

QByteArray serverError(const QByteArray& message) {
    return "HTTP/1.1 500 Internal Server Error\r\n"
           "Server: Vantorel_lite\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n" +
           message;
}

} // namespace

Intake::Intake(VisitLog& log, QObject* parent)
    : QObject(parent), log_(log), listener_(requestEvent()), tlsListener_(requestEvent()) {
    // The visits of a pass reach their file in one write before their answers leave.
    for (HttpListener* listener : {&listener_, &tlsListener_})
        listener->setBeforeAnswers([this] { log_.writeRows(); });
}

HttpListener::Handler Intake::requestEvent() {
    return [this](const HttpRequest& request, const HttpListener::Origin& origin) {
        return IdHTTPServer1CommandGet(request, origin);
    };
}

QByteArray Intake::setTls(qint32 port, QByteArray certFile, QByteArray keyFile) {
    QByteArray why;
    auto tls = TlsContext::load(certFile, keyFile, why);
    if (!tls)
        return why;
    tlsPort_ = port;
    tlsCertFile_ = std::move(certFile);
    tlsKeyFile_ = std::move(keyFile);
    tlsListener_.setTls(std::move(*tls));
    connect(&tlsRefusals_, &QTimer::timeout, this, &Intake::tellTlsRefusals, Qt::UniqueConnection);
    tlsRefusals_.start(TlsRefusalsEveryMs);
    return {};
}

void Intake::reloadTls() {
    QByteArray why;
    auto tls = TlsContext::load(tlsCertFile_, tlsKeyFile_, why);
    if (!tls) {
        log_.status().set(cp1251("HTTPS: сертификат не перечитан, прежний остаётся: ") + why);
        return;
    }
    tlsListener_.setTls(*tls);
    log_.status().set(cp1251("HTTPS: сертификат и ключ перечитаны"));
    Q_EMIT tlsReloaded(*tls);
}

void Intake::tellTlsRefusals() {
    if (const int refused = tlsListener_.takeTlsRefused(); refused > 0)
        log_.status().set(cp1251("HTTPS: за минуту отклонено соединений (неудачное рукопожатие "
                                 "TLS или HTTP без TLS): ") +
                          QByteArray::number(refused));
}

bool Intake::startListeners() {
    failureCause_.clear();
    if (plainHttp_ && !listener_.start(log_.settings().ListenPort))
        failureCause_ = "(HTTP " + listener_.startFailure() + ')';
    else if (tlsPort_ && !tlsListener_.start(*tlsPort_))
        failureCause_ = "(HTTPS " + tlsListener_.startFailure() + ')';
    else
        return true;
    listener_.stop();
    tlsListener_.stop();
    return false;
}

Intake::~Intake() = default;

QByteArray Intake::startFailureText() {
    return cp1251(" Ошибка запуска сервиса. Проверьте правильность параметров настройки ");
}

QByteArray Intake::forwardingUrl(const Settings& settings, const QByteArray& page) {
    // The script's query, ServerAddress + page, is also how the capture knows
    // the script's dump as this visit's.
    return settings.ServerAddress % settings.ScriptPath % "getenv.exe?" % settings.ServerAddress %
           page;
}

void Intake::setStarted(bool started) {
    started_ = started;
    Q_EMIT commandStateChanged(started_);
}

void Intake::StartListening() {
    setStarted(true);
    if (!startListeners()) {
        setStarted(false);
        Q_EMIT startFailed(startFailure());
    }
}

void Intake::StopListening() {
    setStarted(false);
    listener_.stop();
    tlsListener_.stop();
}

bool Intake::restartListener() {
    listener_.stop();
    tlsListener_.stop();
    return startListeners();
}

QByteArray Intake::IdHTTPServer1CommandGet(const HttpRequest& request,
                                           const HttpListener::Origin& origin) {
    try {
        return takeVisit(request, origin);
    } catch (const std::exception& e) {
        return serverError(QByteArray(e.what()));
    }
}

QByteArray Intake::takeVisit(const HttpRequest& request, const HttpListener::Origin& origin) {
    const QByteArray document = documentOf(request.target);
    const QByteArray query = log_.settings().PassQuery ? queryOf(request.target) : QByteArray();
    // The real page: the document, and the query when it goes on too.
    const QByteArray page = query.isEmpty() ? document : document % '?' % query;
    const QByteArray response = redirect(forwardingUrl(log_.settings(), page));
    const QByteArray& remoteAddress = origin.client;
    tellUnnamed(origin.namedBy);

    TVisitRecord visit;
    visit.IP = remoteAddress;
    if (origin.namedBy == ClientNamedBy::ProxyProtocol || origin.namedBy == ClientNamedBy::Header)
        visit.Peer = origin.peer;
    visit.Time = currentTimeText();
    visit.Port = origin.localPort;
    visit.Other = request.headerBlock;
    visit.Document = document;
    visit.Query = query;
    // Its row is written with the rest of the listener's pass, before the answers.
    const std::optional<int> opened =
        log_.openVisit(std::move(visit), VisitLog::VisitRow::WithRows);
    StatusLine& status = log_.status();
    if (!opened) {
        // The log is full: the visitor is still sent on, but no visit opens.
        if (!logFullSaid_)
            status.set(cp1251("Журнал посещений заполнен: новые визиты не записываются"));
        logFullSaid_ = true;
        return response;
    }
    logFullSaid_ = false;
    const LogVisit v = log_.visit(*opened);
    // Converted once: two of these texts go out with every visit.
    static const QByteArray gettingData = cp1251("Получение данных о ");
    status.set(gettingData % remoteAddress);
    startInvestigations(v, remoteAddress, page);
    return response;
}

void Intake::tellUnnamed(ClientNamedBy namedBy) {
    if (unnamedSaid_ ||
        (namedBy != ClientNamedBy::HeaderMissing && namedBy != ClientNamedBy::HeaderMalformed))
        return;
    unnamedSaid_ = true;
    log_.status().set(
        namedBy == ClientNamedBy::HeaderMissing
            ? cp1251("Доверенный прокси не назвал адрес посетителя (нет Forwarded, "
                     "X-Forwarded-For или заголовка PROXY): записан адрес прокси")
            : cp1251("Доверенный прокси прислал Forwarded или X-Forwarded-For без адреса "
                     "посетителя: записан адрес прокси"));
}

void Intake::startInvestigations(LogVisit v, const QByteArray& remoteAddress,
                                 const QByteArray& page) {
    const Settings& settings = log_.settings();
    if (workers_) {
        // Before the starts: a trace may end within its own start.
        log_.awaitInvestigations(v);
        if (settings.Mode.load() == TraceMode::Step) {
            const auto ttlCeiling = quint8(settings.CountReq.load() & 0xFF);
            workers_->startStepTrace(v, remoteAddress, ttlCeiling);
        } else
            workers_->startEchoTrace(v, remoteAddress);
        workers_->startWhois(v, remoteAddress);
        workers_->startReverseName(v, remoteAddress);
    }
    // Kept word for word, its typo and blanks too: scripts follow the status lines.
    static const QByteArray redirected = cp1251("Данные получены, полователь перенаправлен на:   ");
    static const QByteArray waiting = cp1251("  Ожидание запроса");
    log_.status().set(redirected % page % waiting);
    if (workers_)
        workers_->startCapture(v, remoteAddress, settings.ServerAddress % page);
}

} // namespace vantorel
