/*
 * Reads long texts back from a store file by offset, through a descriptor held open for the life
 * of the StoreTextFile. StoreText::bytes() reads its range, turns it from UTF-8 into store bytes,
 * and calls lost() when the range is short or does not decode. Decoded texts are not kept, so each
 * call for a text in the file reads it again.
 */
#include "store_text.h"

#include "core/regular_file.h"
#include "core/text.h"
#include "store_value.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

std::shared_ptr<StoreTextFile> StoreTextFile::open(const QString& path, Tell tell,
                                                   QByteArray* notRegular) {
    RegularFile file = RegularFile::open(path, O_RDONLY);
    if (!file.isOpen()) {
        if (notRegular)
            *notRegular = file.notRegular();
        return nullptr;
    }
    return std::shared_ptr<StoreTextFile>(new StoreTextFile(path, file.release(), std::move(tell)));
}

StoreTextFile::StoreTextFile(QString path, int fd, Tell tell)
    : path_(std::move(path)), fd_(fd), tell_(std::move(tell)) {}

StoreTextFile::~StoreTextFile() {
    ::close(fd_);
}

qint64 StoreTextFile::size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? qint64(st.st_size) : 0;
}

QByteArray StoreTextFile::read(qint64 offset, qint64 length) const {
    QByteArray bytes(length, Qt::Uninitialized);
    bytes.truncate(read(bytes.data(), offset, length));
    return bytes;
}

qint64 StoreTextFile::read(char* to, qint64 offset, qint64 length) const {
    qint64 got = 0;
    while (got < length) {
        // pread takes its own offset and leaves the descriptor's position alone, so texts sharing
        // one file do not disturb each other's reads.
        const ssize_t n = ::pread(fd_, to + got, std::size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

void StoreTextFile::lost() const {
    // exchange gives back the earlier value, so of several callers at once just one goes on to
    // tell_.
    if (!told_.exchange(true) && tell_)
        tell_(cp1251("Файл ") + QFile::encodeName(path_) +
              cp1251(" изменён после загрузки: его тексты не прочитаны"));
}

StoreText::StoreText(std::shared_ptr<const StoreTextFile> file, qint64 offset, qint64 length)
    : file_(std::move(file)), offset_(offset), length_(length) {}

QByteArray StoreText::bytes() const {
    if (!file_)
        return bytes_;
    const QByteArray encoded = file_->read(offset_, length_);
    std::optional<QByteArray> decoded;
    // A short read is not even decoded: cut between two characters, it would pass for a whole,
    // shorter text.
    if (encoded.size() == length_)
        decoded = decodeStoreUtf8(encoded);
    if (!decoded) {
        file_->lost();
        return {};
    }
    return *decoded;
}

} // namespace vantorel
