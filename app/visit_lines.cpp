#include "visit_lines.h"

#include "store_export.h"
#include "unix_signals.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantorel {
namespace {

int openForAppending(const QByteArray& path) {
    int fd;
    do
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

VisitLines::VisitLines(VisitLog& log, const GeoTables& geo, QByteArray path, QObject* parent)
    : QObject(parent), log_(log), geo_(geo), path_(std::move(path)) {
    connect(&log_, &VisitLog::visitCompleted, this, [this](int p) { write(p); });
}

VisitLines::~VisitLines() {
    if (fd_ >= 0 && !toStdout())
        ::close(fd_);
}

QByteArray VisitLines::open() {
    if (toStdout()) {
        fd_ = STDOUT_FILENO;
        return {};
    }
    fd_ = openForAppending(path_);
    if (fd_ >= 0)
        return {};
    return "Vantorel_lite: --visits-out " + path_ + ": " + std::strerror(errno) + '\n';
}

void VisitLines::reopen() {
    if (toStdout())
        return;
    const int fd = openForAppending(path_);
    if (fd < 0) {
        sayFailure(cp1251("не открывается заново: ") + std::strerror(errno));
        return;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void VisitLines::write(int p) {
    if (fd_ < 0)
        return;
    const QByteArray& ip = log_.tables().Visits[p].IP;
    QByteArray code;
    QByteArray place;
    try {
        code = geo_.LocateIP(ip);
        place = geo_.PlaceName(code);
    } catch (const Failure&) {
        // An address the reference tables cannot read has no place.
    }
    const QByteArray line =
        jsonVisit(log_, p,
                  ",\"place_code\":" + jsonString(code) + ",\"place\":" + jsonString(place)) +
        '\n';
    if (writeAll(fd_, line))
        failureSaid_ = false;
    else
        sayFailure(cp1251("строка визита ") + QByteArray::number(p) + cp1251(" не записана: ") +
                   std::strerror(errno));
}

void VisitLines::sayFailure(const QByteArray& what) {
    // Once until lines are written again: a full disk must not drown the
    // status in one line per visit.
    if (failureSaid_)
        return;
    failureSaid_ = true;
    log_.setStatus(cp1251("Визиты для --visits-out (") + path_ + "): " + what);
}

std::unique_ptr<VisitLines> openVisitLines(const std::optional<QByteArray>& path, VisitLog& log,
                                           const GeoTables& geo, QByteArray& failure) {
    if (!path)
        return nullptr;
    auto lines = std::make_unique<VisitLines>(log, geo, *path);
    failure = lines->open();
    if (!failure.isEmpty())
        return nullptr;
    return lines;
}

std::unique_ptr<UnixSignals> watchSignals(int watch, VisitLines* lines) {
    const bool rotated = lines && !lines->toStdout();
    if (rotated)
        watch |= UnixSignals::HangUp;
    if (watch == 0)
        return nullptr;
    auto signals = std::make_unique<UnixSignals>(watch);
    if (rotated)
        QObject::connect(signals.get(), &UnixSignals::hangUp, lines, &VisitLines::reopen);
    return signals;
}

} // namespace vantorel
