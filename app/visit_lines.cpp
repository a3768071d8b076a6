#include "visit_lines.h"

#include "store_export.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "core/write_all.h"
#include "geo/geo_tables.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// The size of the file when it is a regular one; -1 for a pipe, a terminal.
qint64 regularSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

// Whether the next byte written starts a line: not when the regular file
// ends within one (torn by an earlier run, say). Its last byte is read
// through a descriptor of its own, as the one written to may not read.
bool atLineStart(int fd) {
    const qint64 size = regularSize(fd);
    if (size <= 0)
        return true;
    const int reader =
        ::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return true;
    char last = '\n';
    const bool read = ::pread(reader, &last, 1, off_t(size - 1)) == 1;
    ::close(reader);
    return !read || last == '\n';
}

QByteArray systemText(int error) {
    return toCp1251(qt_error_string(error));
}

} // namespace

VisitLines::VisitLines(VisitLog& log, const GeoTables& geo, QByteArray path, QObject* parent)
    : QObject(parent), log_(log), geo_(geo), path_(std::move(path)) {
    connect(&log_, &VisitLog::visitCompleted, this, [this](int p) { write(p); });
    retry_.setInterval(1000);
    connect(&retry_, &QTimer::timeout, this, [this] { writeWaiting(); });
}

VisitLines::~VisitLines() {
    if (fd_ >= 0 && !toStdout())
        ::close(fd_);
}

QByteArray VisitLines::open() {
    fd_ = toStdout() ? STDOUT_FILENO : openForAppending(path_);
    if (fd_ < 0)
        return "Vantorel_lite: --visits-out " + path_ + ": " + std::strerror(errno) + '\n';
    freshLine_ = !atLineStart(fd_);
    return {};
}

void VisitLines::reopen() {
    if (toStdout())
        return;
    const int fd = openForAppending(path_);
    if (fd < 0) {
        log_.status().set(said(cp1251("не открывается заново: ") + systemText(errno)));
        return;
    }
    if (torn_ > 0) {
        // Its part stays out of the file left behind, the whole line goes
        // to the new one.
        cutTornLine();
        tornFate_ = cp1251("; строка визита ") + QByteArray::number(waiting_.front().position) +
                    cp1251(", записанная не целиком, записана заново в новый файл");
        torn_ = 0;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    freshLine_ = !atLineStart(fd_);
    readerGone_ = false;
    if (!waiting_.empty())
        writeWaiting();
}

void VisitLines::write(int p) {
    if (fd_ < 0)
        return;
    if (readerGone_) {
        ++notWritten_;
        return;
    }
    const QByteArray& ip = log_.tables().Visits[p].IP;
    QByteArray code;
    QByteArray place;
    try {
        code = geo_.LocateIP(ip);
        place = geo_.PlaceName(code);
    } catch (const Failure&) {
        // An address the reference tables cannot read has no place.
    }
    QByteArray line =
        jsonVisit(log_, p,
                  ",\"place_code\":" + jsonString(code) + ",\"place\":" + jsonString(place)) +
        '\n';
    // Tried even when the bound is reached: the write may succeed again.
    const bool room = waitingBytes_ + line.size() <= waitingLimit_;
    waitingBytes_ += line.size();
    waiting_.push_back({p, std::move(line)});
    if (writeWaiting() || readerGone_ || room || waiting_.size() == 1)
        return;
    // No room to wait: the new line is let go (never the first, which may
    // be written in part).
    waitingBytes_ -= waiting_.back().bytes.size();
    waiting_.pop_back();
    if (dropped_++ == 0)
        log_.status().set(said(cp1251("нет места для ожидающих записи строк; строки сверх "
                                      "предела не записываются")));
}

bool VisitLines::writeWaiting() {
    while (!waiting_.empty()) {
        Line& line = waiting_.front();
        if (torn_ > 0 && !tornLineAtEnd()) {
            // The file was cut (or written by another) since: the line is
            // written whole, on a line of its own.
            tornFate_ = cp1251("; строка визита ") + QByteArray::number(line.position) +
                        cp1251(", записанная не целиком, записана заново с новой строки");
            torn_ = 0;
            freshLine_ = !atLineStart(fd_);
        }
        if (torn_ == 0 && freshLine_) {
            if (writeAll(fd_, "\n", 1) != 1) {
                failed(errno);
                return false;
            }
            freshLine_ = false;
        }
        const qsizetype rest = line.bytes.size() - torn_;
        const auto n = qsizetype(writeAll(fd_, line.bytes.constData() + torn_, std::size_t(rest)));
        if (n < rest) {
            const int error = errno;
            if (n > 0) {
                torn_ += n;
                tornEnd_ = regularSize(fd_) >= 0 ? qint64(::lseek(fd_, 0, SEEK_CUR)) : -1;
            }
            failed(error);
            return false;
        }
        if (torn_ > 0)
            tornFate_ = cp1251("; строка визита ") + QByteArray::number(line.position) +
                        cp1251(", записанная не целиком, дописана");
        late_ += line.waited;
        waitingBytes_ -= line.bytes.size();
        torn_ = 0;
        waiting_.pop_front();
    }
    retry_.stop();
    if (failing_) {
        failing_ = false;
        QByteArray text =
            cp1251("записано с опозданием строк: ") + QByteArray::number(late_) + tornFate_;
        if (dropped_ > 0)
            text += cp1251("; не записано строк сверх предела: ") + QByteArray::number(dropped_);
        log_.status().set(said(text));
        late_ = 0;
        dropped_ = 0;
        tornFate_.clear();
    }
    return true;
}

void VisitLines::failed(int error) {
    if (error == EPIPE) {
        // No one reads what is written here any more.
        readerGone_ = true;
        notWritten_ += int(waiting_.size());
        waiting_.clear();
        waitingBytes_ = 0;
        torn_ = 0;
        retry_.stop();
        log_.status().set(said(cp1251("читатель строк ушёл (") + systemText(error) +
                               cp1251("); строки визитов больше не пишутся, визиты хранятся в "
                                      "журнале")));
        return;
    }
    waiting_.back().waited = true; // those before it were marked at earlier failures
    if (!retry_.isActive())
        retry_.start();
    if (failing_)
        return;
    // Once until lines are written again: a full disk must not drown the
    // status in one line per visit.
    failing_ = true;
    log_.status().set(
        said(cp1251("строка визита ") + QByteArray::number(waiting_.front().position) +
             (torn_ > 0 ? cp1251(" записана не целиком: ") : cp1251(" не записана: ")) +
             systemText(error) + cp1251("; строки ждут записи в памяти")));
}

bool VisitLines::tornLineAtEnd() const {
    return torn_ > 0 && (tornEnd_ < 0 || regularSize(fd_) == tornEnd_);
}

bool VisitLines::cutTornLine() {
    return tornLineAtEnd() && tornEnd_ >= 0 && ::ftruncate(fd_, off_t(tornEnd_ - torn_)) == 0;
}

QByteArray VisitLines::finish() {
    if (!waiting_.empty())
        writeWaiting();
    retry_.stop();
    const qint64 lost = notWritten_ + dropped_ + qint64(waiting_.size());
    if (lost == 0)
        return {};
    QByteArray text = cp1251("при завершении не записано строк: ") + QByteArray::number(lost);
    if (torn_ > 0)
        text += cp1251("; строка визита ") + QByteArray::number(waiting_.front().position) +
                (cutTornLine() ? cp1251(", записанная не целиком, убрана из файла")
                               : cp1251(" осталась записанной не целиком"));
    return said(text);
}

QByteArray VisitLines::said(const QByteArray& what) const {
    return cp1251("Визиты для --visits-out (") + path_ + "): " + what;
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

} // namespace vantorel
