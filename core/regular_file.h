#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantorel {

// A file of the program's own (a store, a reference file, the map picture),
// opened only when a regular file stands at its name. A FIFO, a socket, a
// device or a directory in its place is named and never read: opening or
// reading a FIFO waits for a writer that may never come, a device for
// whatever it serves. The open itself never waits (O_NONBLOCK), and the
// descriptor it gives is what is checked, so nothing can be swapped in
// between.
class RegularFile {
public:
    // `flags`: O_RDONLY or O_RDWR.
    static RegularFile open(const QString& path, int flags);
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    ~RegularFile();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over: the caller closes it.
    int release();
    // Why it is not open: the open's errno, when no kind is named.
    int error() const { return error_; }
    // What stands at the name instead of a regular file, in the operator's
    // words (Windows-1251): "каталог", "именованный канал"…; empty when a
    // regular file does or nothing does.
    const QByteArray& kind() const { return kind_; }
    // The operator's text when a kind is named: the file, and what it is.
    QByteArray notRegular() const;
    // The whole file from its start; none when a read fails (errno says why).
    std::optional<QByteArray> readAll() const;

private:
    RegularFile() = default;

    QString path_;
    int fd_ = -1;
    int error_ = 0;
    QByteArray kind_;
};

} // namespace vantorel
