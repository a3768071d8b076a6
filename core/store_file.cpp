/*
 * Appends rows to a store file by overwriting its closing tags. append() queues the row in
 * pending_, and save() writes the queue and fresh closing tags at rowsEnd_, moving its marks only
 * when all of it succeeded. The first save opens the descriptor, creating the file if rowsEnd_ is
 * negative. Call loaded() or createEmpty() before appending to a known store: otherwise a file
 * found at the path is renamed away and keys start at 1.
 */
#include "store_file.h"

#include "data_packet.h"
#include "failure.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantorel {
namespace {

QByteArray cannotCreate(const QString& path) {
    return "Cannot create file " + QFile::encodeName(path);
}

QString keptName(const QString& path) {
    const QString base =
        path + QLatin1Char('.') + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss");
    QString name = base;
    // Files kept within the same second get -2, -3 and so on.
    for (int n = 2; QFile::exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

bool writeAllAt(int fd, const QByteArray& bytes, qint64 offset) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, std::size_t(bytes.size() - done),
                                   off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as failure, or the loop might never end.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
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
    // Renaming starts only when every temporary is written; a throw before that removes them all.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!written[i]->rename(files[i]->path_))
            throw Failure(cannotCreate(files[i]->path_));
        written[i]->setAutoRemove(false); // Qt may still remove a renamed unnamed file
        files[i]->keepOld_ = false;
    }
}

qint64 StoreFile::append(const QByteArray& mark, const QList<QByteArray>& values) {
    // The key is spent even when save() throws: row 5 stays pending, the next append takes 6, and
    // both go out together.
    const qint64 key = nextKey_++;
    pending_ += packetRow(layout_, PacketRow{key, mark, values});
    save();
    return key;
}

void StoreFile::writeNew() {
    QSaveFile file(path_);
    // The header takes savedKey_, since append() has already moved nextKey_ past the pending rows.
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
        if (!QFile::rename(path_, kept))
            throw Failure(cannotCreate(path_));
        keepOld_ = false;
        rowsEnd_ = -1;
        if (onKept)
            onKept(kept);
    }
    keepOld_ = false;
    if (rowsEnd_ < 0)
        writeNew();
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw Failure(cannotCreate(path_));
    struct stat st {};
    fileEnd_ = ::fstat(fd_, &st) == 0 ? qint64(st.st_size) : -1;
}

void StoreFile::save() {
    if (fd_ < 0)
        open();
    const QByteArray bytes = pending_ + packetTrailer();
    // With rowsEnd_ 1000, 200 bytes of rows and 20 of closing tags, end is 1220: an older file of
    // 1300 is cut there, and the next save starts at 1200.
    const qint64 end = rowsEnd_ + bytes.size();
    const bool written = writeAllAt(fd_, bytes, rowsEnd_);
    // A longer old end is a torn tail (of an earlier run, or of a failed
    // write): cut it off, so the file ends with the closing tags.
    if (!written || (fileEnd_ > end && ::ftruncate(fd_, off_t(end)) != 0)) {
        // A failed write may have reached as far as end, so the larger size is remembered for the
        // next save to cut. rowsEnd_ and pending_ stay as they were, so that save repeats the same
        // rows in the same place.
        fileEnd_ = std::max(fileEnd_, end);
        throw Failure("Stream write error");
    }
    fileEnd_ = end;
    rowsEnd_ += pending_.size();
    pending_.clear();
    savedKey_ = nextKey_;
}

} // namespace vantorel
