#include "regular_file.h"

#include "text.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantorel {
namespace {

QByteArray kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return cp1251("каталог");
    if (S_ISFIFO(mode))
        return cp1251("именованный канал");
    if (S_ISSOCK(mode))
        return cp1251("сокет");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return cp1251("устройство");
    return cp1251("особый файл");
}

} // namespace

RegularFile RegularFile::open(const QString& path, int flags) {
    RegularFile file;
    file.path_ = path;
    const QByteArray name = QFile::encodeName(path);
    // O_NOCTTY: a terminal in the file's place must not become the
    // program's own.
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        file.error_ = errno;
        // A socket cannot be opened at all, a directory not for writing:
        // named all the same.
        if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            file.kind_ = kindOf(st.st_mode);
        return file;
    }
    if (::fstat(fd, &st) != 0) {
        file.error_ = errno;
        ::close(fd);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.kind_ = kindOf(st.st_mode);
        ::close(fd);
        return file;
    }
    // A regular file reads the same either way; the flag goes so that the
    // descriptor is an ordinary one wherever it is handed on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd_ = fd;
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), error_(other.error_),
      kind_(std::move(other.kind_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        kind_ = std::move(other.kind_);
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

int RegularFile::release() {
    return std::exchange(fd_, -1);
}

QByteArray RegularFile::notRegular() const {
    if (kind_.isEmpty())
        return {};
    return cp1251("Файл ") + QFile::encodeName(path_) + cp1251(" не прочитан: это ") + kind_ +
           cp1251(", а не обычный файл");
}

std::optional<QByteArray> RegularFile::readAll() const {
    // Straight into a buffer of the file's size: a reference file of some
    // megabytes is copied once, not through a bounce buffer.
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd_, &st) == 0 && st.st_size > 0)
        bytes.resize(qsizetype(st.st_size));
    qsizetype at = 0;
    char buffer[1 << 16];
    while (true) {
        // Past the size the file had, it may have grown: read on in pieces.
        const bool inPlace = at < bytes.size();
        char* const into = inPlace ? bytes.data() + at : buffer;
        const std::size_t room = inPlace ? std::size_t(bytes.size() - at) : sizeof buffer;
        const ssize_t n = ::pread(fd_, into, room, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0) {
            bytes.truncate(at);
            return bytes;
        }
        if (!inPlace)
            bytes.append(buffer, n);
        at += n;
    }
}

} // namespace vantorel
