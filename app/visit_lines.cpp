#include "visit_lines.h"

#include "store_export.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "core/write_all.h"
#include "geo/geo_tables.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {
namespace {

// Without blocking: a FIFO no one reads fails to open (ENXIO) instead of
// holding the program, and one whose reader is slow takes what fits while
// the rest waits in memory, as lines do on a full disk, instead of holding
// the intake until the reader catches up.
int openForAppending(const QByteArray& path) {
    int fd;
    do
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0640);
    while (fd < 0 && errno == EINTR);
    return fd;
}

QByteArray openFailure(int error) {
    return error == ENXIO ? QByteArray("a FIFO that no one reads")
                          : QByteArray(std::strerror(error));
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

// A journal bigger than this, with visits still owed, is written anew with
// only those: under steady traffic the owed set is never empty.
constexpr qint64 JournalCompactBytes = 1 << 20;

} // namespace

QByteArray utcTimeOf(const QByteArray& localTime) {
    // Fixed places: the separators are the locale's, the digits are not.
    if (localTime.size() != 19)
        return {};
    const auto number = [&localTime](int at, int digits) {
        int n = 0;
        for (int i = at; i < at + digits; ++i) {
            const char c = localTime[i];
            if (c < '0' || c > '9')
                return -1;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    std::tm local{};
    local.tm_hour = number(0, 2);
    local.tm_min = number(3, 2);
    local.tm_sec = number(6, 2);
    local.tm_mday = number(9, 2);
    local.tm_mon = number(12, 2) - 1;
    const int year = number(15, 4);
    local.tm_year = year - 1900;
    local.tm_isdst = -1;
    if (local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59 ||
        local.tm_sec < 0 || local.tm_sec > 60 || local.tm_mday < 1 || local.tm_mday > 31 ||
        local.tm_mon < 0 || local.tm_mon > 11 || year < 1970)
        return {};
    const int mday = local.tm_mday;
    const std::time_t instant = std::mktime(&local);
    // mktime carries 31.02 into March: such a date is no date.
    if (instant == std::time_t(-1) || local.tm_mday != mday)
        return {};
    std::tm utc{};
    if (!::gmtime_r(&instant, &utc))
        return {};
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return QByteArray(text, qsizetype(size));
}

QByteArray hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return QByteArray(name);
}

VisitLines::VisitLines(VisitLog& log, const GeoTables& geo, QByteArray path, QObject* parent)
    : QObject(parent), log_(log), geo_(geo), path_(std::move(path)) {
    connect(&log_, &VisitLog::visitCompleted, this, [this](int p) { write(p); });
    connect(&log_, &VisitLog::visitAdded, this, [this](int p) {
        if (journalling_ && owed_.insert(p).second)
            journal('+', p);
    });
    connect(&log_, &VisitLog::logSwitched, this, [this] {
        // Every visit of the old log was told complete before the switch;
        // a line still waiting for space is not owed again after a kill.
        ++generation_;
        owed_.clear();
        compactJournal();
    });
    retry_.setInterval(1000);
    connect(&retry_, &QTimer::timeout, this, [this] { writeWaiting(); });
}

VisitLines::~VisitLines() {
    if (fd_ >= 0 && !toStdout())
        ::close(fd_);
    if (journalFd_ >= 0)
        ::close(journalFd_);
}

QByteArray VisitLines::open() {
    fd_ = toStdout() ? STDOUT_FILENO : openForAppending(path_);
    if (fd_ < 0)
        return "Vantorel_lite: --visits-out " + path_ + ": " + openFailure(errno) + '\n';
    freshLine_ = !atLineStart(fd_);
    return {};
}

void VisitLines::resume() {
    journalPath_ = QFile::encodeName(log_.logFolder()) + "/visits-out.pending";
    QFile file(QFile::decodeName(journalPath_));
    std::set<int> owed;
    if (file.open(QIODevice::ReadOnly)) {
        // A line cut by a kill is no entry; an entry for a position the
        // stores do not have (a log archived since) is no visit to write.
        const QList<QByteArray> entries = file.readAll().split('\n');
        for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
            const QByteArray& entry = entries[i];
            bool ok = false;
            const int p = entry.mid(1).toInt(&ok);
            if (!ok || p < 0 || p > log_.tables().VisitIndex)
                continue;
            if (entry.startsWith('+'))
                owed.insert(p);
            else if (entry.startsWith('-'))
                owed.erase(p);
        }
    }
    journalFd_ = openForAppending(journalPath_);
    if (journalFd_ < 0) {
        journalFailed_ = true;
        log_.status().set(said(cp1251("журнал неотправленных строк ") + journalPath_ +
                               cp1251(" не открывается: ") + systemText(errno)));
    }
    owed_ = owed;
    compactJournal();
    journalling_ = true;
    if (owed.empty())
        return;
    for (const int p : owed)
        write(p);
    log_.status().set(said(cp1251("записаны строки визитов, не записанные до остановки: ") +
                           QByteArray::number(qint64(owed.size()))));
}

void VisitLines::journal(char mark, int p) {
    if (journalFd_ < 0)
        return;
    const QByteArray entry = mark + QByteArray::number(p) + '\n';
    if (writeAll(journalFd_, entry.constData(), std::size_t(entry.size())) ==
            std::size_t(entry.size()) ||
        journalFailed_)
        return;
    journalFailed_ = true;
    log_.status().set(said(cp1251("журнал неотправленных строк не записан: ") + systemText(errno) +
                           cp1251("; строки визитов, открытых сейчас, не переживут kill")));
}

void VisitLines::lineWritten(const Line& line) {
    if (line.generation != generation_ || owed_.erase(line.position) == 0)
        return;
    if (owed_.empty() || regularSize(journalFd_) > JournalCompactBytes)
        compactJournal();
    else
        journal('-', line.position);
}

void VisitLines::compactJournal() {
    if (journalFd_ < 0)
        return;
    if (owed_.empty()) {
        // Nothing owed: an empty journal says so, and a cut cannot lose an
        // entry that matters.
        if (::ftruncate(journalFd_, 0) != 0 && !journalFailed_) {
            journalFailed_ = true;
            log_.status().set(
                said(cp1251("журнал неотправленных строк не очищен: ") + systemText(errno)));
        }
        return;
    }
    // The owed entries go to a new file that takes the journal's name whole,
    // so that a kill leaves either the old journal or the new one.
    QByteArray entries;
    for (const int p : owed_)
        entries += '+' + QByteArray::number(p) + '\n';
    const QByteArray fresh = journalPath_ + ".new";
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    const bool written =
        fd >= 0 && writeAll(fd, entries.constData(), std::size_t(entries.size())) ==
                       std::size_t(entries.size());
    if (fd >= 0)
        ::close(fd);
    if (!written || ::rename(fresh.constData(), journalPath_.constData()) != 0) {
        ::unlink(fresh.constData());
        return; // the old journal stays, longer but whole
    }
    // The descriptor held leads to the replaced file: entries written there
    // would be lost, so none is written when the new one cannot be opened.
    ::close(journalFd_);
    journalFd_ = openForAppending(journalPath_);
    if (journalFd_ < 0 && !journalFailed_) {
        journalFailed_ = true;
        log_.status().set(said(cp1251("журнал неотправленных строк не открывается заново: ") +
                               systemText(errno)));
    }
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
    const QByteArray utc = utcTimeOf(log_.tables().Visits[p].Time);
    QByteArray line =
        jsonVisit(log_, agents_, geo_, p,
                  ",\"place_code\":" + jsonString(code) + ",\"place\":" + jsonString(place) +
                      ",\"time_utc\":" + (utc.isEmpty() ? QByteArray("null") : '"' + utc + '"') +
                      ",\"instance\":" + jsonString(instance_)) +
        '\n';
    // Tried even when the bound is reached: the write may succeed again.
    const bool room = waitingBytes_ + line.size() <= waitingLimit_;
    waitingBytes_ += line.size();
    waiting_.push_back({p, std::move(line), generation_});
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
        lineWritten(line);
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
                                           const GeoTables& geo, QByteArray& failure,
                                           const QByteArray& instance) {
    if (!path)
        return nullptr;
    auto lines = std::make_unique<VisitLines>(log, geo, *path);
    lines->setInstance(instance);
    failure = lines->open();
    if (!failure.isEmpty())
        return nullptr;
    return lines;
}

} // namespace vantorel
