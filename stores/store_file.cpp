#include "store_file.h"

#include "core/failure.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "core/write_all.h"
#include "data_packet.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantorel {
namespace {

QByteArray systemText(int error) {
    return toCp1251(qt_error_string(error));
}

QByteArray cannotCreate(const QString& path, int error = errno) {
    return "Cannot create file " + QFile::encodeName(path) + ": " + systemText(error);
}

// Renamed by the system alone: Qt's rename falls back to copying what it
// cannot rename, which would read a FIFO in the file's place for ever.
bool renameFile(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString keptName(const QString& path) {
    const QString base =
        path + QLatin1Char('.') + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss");
    QString name = base;
    for (int n = 2; QFile::exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

bool writeAllAt(int fd, const QByteArray& bytes, qint64 offset) {
    const auto size = std::size_t(bytes.size());
    return vantorel::writeAllAt(fd, bytes.constData(), size, off_t(offset)) == size;
}

// Copies the first `length` bytes of `from` to `to` through the kernel, no
// byte passing through the program (several times faster than reading and
// writing them), or by hand where the kernel cannot; a step at a time, and
// no further once `stop` is set.
bool copyStart(int from, int to, qint64 length, const std::atomic<bool>& stop) {
    constexpr qint64 Step = qint64(16) << 20;
    loff_t in = 0;
    loff_t out = 0;
    bool byKernel = true;
    while (in < length) {
        if (stop)
            return false;
        const std::size_t left = std::size_t(std::min<qint64>(length - in, Step));
        if (byKernel) {
            const ssize_t n = ::copy_file_range(from, &in, to, &out, left, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && in == 0) {
                byKernel = false; // another file system, or no such call
                continue;
            }
            if (n <= 0)
                return false;
            continue;
        }
        char buffer[1 << 16];
        const ssize_t n = ::pread(from, buffer, std::min(sizeof buffer, left), in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !writeAllAt(to, QByteArray::fromRawData(buffer, n), out))
            return false;
        in += n;
        out += n;
    }
    return true;
}

// The original of a damaged file under the name `kept`: its rows up to
// rowsEnd, which appends leave alone, then `tail`, what followed them when
// it was loaded; under a temporary name until whole, so that a kill leaves
// no half copy under the final name. Then the damaged lines are blanked.
// Closes `fd`.
bool keepAndBlankNow(int fd, qint64 rowsEnd, const QByteArray& tail, const QString& kept,
                     const std::vector<std::pair<qint64, qint64>>& lines,
                     const std::shared_ptr<std::atomic<bool>>& stop) {
    // Only when the cores have nothing else to do: the load and the visits
    // come first, a big file's copy takes a core for a while.
    const sched_param idle{};
    ::sched_setscheduler(0, SCHED_IDLE, &idle);
    QTemporaryFile copy(kept + QStringLiteral(".XXXXXX"));
    const bool made = copy.open() && copyStart(fd, int(copy.handle()), rowsEnd, *stop) &&
                      writeAllAt(int(copy.handle()), tail, rowsEnd) && copy.rename(kept);
    if (made) {
        copy.setAutoRemove(false);
        for (const auto& [begin, end] : lines)
            if (!writeAllAt(fd, QByteArray(end - begin, ' '), begin))
                break;
    }
    ::close(fd);
    return made;
}

} // namespace

StoreFile::StoreFile(QString path, StoreLayout layout) : path_(std::move(path)), layout_(layout) {}

StoreFile::~StoreFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void StoreFile::loaded(qint64 rowsEnd, qint64 nextKey) {
    keepOld_ = false;
    rowsEnd_ = rowsEnd;
    nextKey_ = savedKey_ = nextKey;
}

void StoreFile::createEmpty(std::span<StoreFile* const> files) {
    std::vector<std::unique_ptr<QTemporaryFile>> written;
    for (StoreFile* file : files) {
        auto temp = std::make_unique<QTemporaryFile>(file->path_ + QStringLiteral(".XXXXXX"));
        const QByteArray header = packetHeader(file->layout_, file->savedKey_);
        if (!temp->open() || temp->write(header + packetTrailer()) < 0 || !temp->flush())
            throw Failure(cannotCreate(file->path_));
        file->rowsEnd_ = header.size();
        written.push_back(std::move(temp));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!written[i]->rename(files[i]->path_))
            throw Failure(cannotCreate(files[i]->path_));
        written[i]->setAutoRemove(false); // Qt may still remove a renamed unnamed file
        files[i]->keepOld_ = false;
    }
}

StoreFile::Appended StoreFile::append(const QByteArray& mark, const QList<QByteArray>& values,
                                      bool completes, Save when) {
    Appended result;
    const qsizetype lineAt = pending_.size();
    appendPacketRow(pending_, layout_,
                    PacketRow{completes ? 0 : nextKey_, mark, values, completes});
    const qsizetype lineSize = pending_.size() - lineAt;
    // Tried even when the bound is reached: the write may succeed again.
    const bool room = !waiting_ || waiting_->bytes + lineSize <= waiting_->limit;
    if (!completes)
        result.key = nextKey_++;
    ++pendingRows_;
    if (when == Save::Later && room) {
        countWaiting();
        return result;
    }
    result = saved(result, pendingRows_ - 1);
    if (!result.saved && !room) {
        pending_.chop(lineSize);
        --pendingRows_;
        result.dropped = true;
    }
    countWaiting();
    return result;
}

StoreFile::Appended StoreFile::retry() {
    if (pending_.isEmpty())
        return {};
    Appended result = saved({}, pendingRows_);
    countWaiting();
    return result;
}

StoreFile::Appended StoreFile::saved(Appended result, int waited) {
    try {
        save();
        result.saved = true;
        result.late = waited;
        pendingRows_ = 0;
    } catch (const Failure& failure) {
        result.error = failure.text();
    }
    return result;
}

void StoreFile::countWaiting() {
    if (waiting_)
        waiting_->bytes += pending_.size() - counted_;
    counted_ = pending_.size();
}

QString StoreFile::putAside() {
    keepOld_ = true;
    rowsEnd_ = -1;
    if (!QFile::exists(path_)) {
        keepOld_ = false;
        return {};
    }
    const QString kept = keptName(path_);
    if (!renameFile(path_, kept))
        return {};
    keepOld_ = false;
    return kept;
}

StoreFile::Keeping StoreFile::keepAndBlank(const std::vector<std::pair<qint64, qint64>>& lines,
                                           qint64 rowsEnd) {
    Keeping keeping{keptName(path_), {}, std::make_shared<std::atomic<bool>>(false)};
    // The file as it is now, whatever is renamed or appended later.
    const int fd = RegularFile::open(path_, O_RDWR).release();
    struct stat st {};
    QByteArray tail;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && rowsEnd >= 0 && rowsEnd <= st.st_size) {
        tail = QByteArray(qsizetype(st.st_size - rowsEnd), Qt::Uninitialized);
        if (::pread(fd, tail.data(), std::size_t(tail.size()), rowsEnd) == tail.size()) {
            keeping.made = std::async(std::launch::async, keepAndBlankNow, fd, rowsEnd, tail,
                                      keeping.name, lines, keeping.stop);
            return keeping;
        }
    }
    if (fd >= 0)
        ::close(fd);
    std::promise<bool> failed;
    failed.set_value(false);
    keeping.made = failed.get_future();
    return keeping;
}

void StoreFile::writeNew() {
    QSaveFile file(path_);
    const QByteArray header = packetHeader(layout_, savedKey_);
    if (!file.open(QIODevice::WriteOnly) || file.write(header + packetTrailer()) < 0 ||
        !file.commit())
        throw Failure(cannotCreate(path_));
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    rowsEnd_ = header.size();
}

void StoreFile::open() {
    if (keepOld_ && QFile::exists(path_)) {
        const QString kept = keptName(path_);
        if (!renameFile(path_, kept))
            throw Failure(cannotCreate(path_));
        keepOld_ = false;
        rowsEnd_ = -1;
        if (onKept)
            onKept(kept);
    }
    keepOld_ = false;
    if (rowsEnd_ < 0)
        writeNew();
    RegularFile file = RegularFile::open(path_, O_RDWR);
    if (!file.isOpen())
        throw Failure(file.kind().isEmpty() ? cannotCreate(path_, file.error())
                                            : file.notRegular());
    fd_ = file.release();
    struct stat st {};
    fileEnd_ = ::fstat(fd_, &st) == 0 ? qint64(st.st_size) : -1;
}

void StoreFile::save() {
    if (fd_ >= 0) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
            // Removed under us: what follows goes to a new file.
            ::close(fd_);
            fd_ = -1;
            rowsEnd_ = -1;
            keepOld_ = false;
            open();
            throw Failure("Cannot write file " + QFile::encodeName(path_) + ": " +
                          systemText(ENOENT));
        }
    }
    if (fd_ < 0)
        open();
    const qsizetype rows = pending_.size();
    pending_ += packetTrailer();
    const qint64 end = rowsEnd_ + pending_.size();
    const bool written = writeAllAt(fd_, pending_, rowsEnd_);
    pending_.resize(rows);
    // A longer old end is a torn tail (of an earlier run, or of a failed
    // write): cut it off, so the file ends with the closing tags.
    if (!written || (fileEnd_ > end && ::ftruncate(fd_, off_t(end)) != 0)) {
        const int error = errno;
        fileEnd_ = std::max(fileEnd_, end);
        throw Failure("Cannot write file " + QFile::encodeName(path_) + ": " + systemText(error));
    }
    fileEnd_ = end;
    rowsEnd_ += rows;
    pending_.resize(0); // its room kept for the next row
    savedKey_ = nextKey_;
}

} // namespace vantorel
