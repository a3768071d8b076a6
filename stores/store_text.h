#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vantorel {

// A store file held open after its load for the long texts the load left in
// it, read when something asks for one. A descriptor, not a mapping: a file
// cut short under the program is a short read, told, where a mapping would
// end the program with SIGBUS; a file replaced under it still gives what it
// held. The program itself only appends after the rows it loaded.
class StoreTextFile {
public:
    using Tell = std::function<void(const QByteArray& text)>;
    // None when the file cannot be opened; `notRegular` then tells, if that
    // is why, what stands at the name instead of a regular file (which is
    // not read). `tell` hears of a text that could not be read back, once.
    static std::shared_ptr<StoreTextFile> open(const QString& path, Tell tell,
                                               QByteArray* notRegular = nullptr);
    ~StoreTextFile();
    StoreTextFile(const StoreTextFile&) = delete;
    StoreTextFile& operator=(const StoreTextFile&) = delete;

    const QString& path() const { return path_; }
    qint64 size() const;
    // Up to `length` bytes at `offset`; fewer at the end of the file.
    QByteArray read(qint64 offset, qint64 length) const;
    // The same into `to`; how many were read.
    qint64 read(char* to, qint64 offset, qint64 length) const;
    // A text that should be in the file is not: told the first time.
    void lost() const;

private:
    StoreTextFile(QString path, int fd, Tell tell);

    QString path_;
    int fd_;
    Tell tell_;
    mutable std::atomic<bool> told_ = false;
};

// A memo's bytes: in memory, or left in its store file by the load, in the
// file's encoding, and decoded each time they are asked for.
class StoreText {
public:
    StoreText() = default;
    StoreText(QByteArray bytes) : bytes_(std::move(bytes)) {} // a text of this run
    // `length` bytes of encoded text at `offset` in `file`.
    StoreText(std::shared_ptr<const StoreTextFile> file, qint64 offset, qint64 length);

    // Empty, and told, when the file no longer holds the text.
    QByteArray bytes() const;
    bool isEmpty() const { return !file_ && bytes_.isEmpty(); }
    bool inFile() const { return file_ != nullptr; }

private:
    QByteArray bytes_;
    std::shared_ptr<const StoreTextFile> file_;
    qint64 offset_ = 0;
    qint64 length_ = 0;
};

} // namespace vantorel
