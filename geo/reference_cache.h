#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QList>

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

// The reference tables as made from their text files, kept in one binary file
// beside them, so that a start maps some megabytes instead of reading 30 MB
// of decimal text. The text files stay the truth: the binary form is used
// only while the size and modification time of every one of them is the one
// it was made from, and only when it is whole (its format version, length and
// checksum). Anything else is ignored and made again.
namespace vantorel {

// Its name in the directory of the text files.
inline constexpr char ReferenceCacheName[] = "ReferenceTables.bin";

// The size and modification time (ns) of each named file in `directory`,
// -1 and 0 for one that is missing: what the binary form was made from.
QList<qint64> sourceStamps(const QDir& directory, const QList<const char*>& names);

// Every number and list of the binary form takes whole units of this many
// bytes, so that a list's items, 128-bit bounds too, stand aligned.
inline constexpr qsizetype ListAlignment = 16;

// The tables' part of the binary form, appended a list at a time: its count
// in a unit of its own, then its items.
class CacheWriter {
public:
    template <class T> void put(const QList<T>& list) {
        static_assert(std::is_trivially_copyable_v<T>);
        putBytes(QByteArrayView(reinterpret_cast<const char*>(list.constData()),
                                list.size() * qsizetype(sizeof(T))),
                 list.size());
    }
    void put(const QByteArray& bytes) { putBytes(bytes, bytes.size()); }
    void putNumber(qint64 number);
    const QByteArray& bytes() const { return bytes_; }

private:
    void putBytes(QByteArrayView bytes, qint64 count);
    QByteArray bytes_;
};

// Reads back what CacheWriter wrote, every length checked against what is
// left and against the most its table may hold: a damaged file gives false,
// never a read beyond it. What it gives stands in the bytes it reads.
class CacheReader {
public:
    explicit CacheReader(QByteArrayView bytes) : bytes_(bytes) {}

    template <class T> bool take(QList<T>& list, qsizetype capacity) {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= ListAlignment);
        const std::optional<QByteArrayView> part = takeBytes(capacity, qsizetype(sizeof(T)));
        if (!part)
            return false;
        // Lists start aligned in the image, which starts at a page: the list
        // is its items where they stand (only read; a change would copy it).
        const auto* first = reinterpret_cast<const T*>(part->data());
        list =
            QList<T>(QArrayDataPointer<T>::fromRawData(first, part->size() / qsizetype(sizeof(T))));
        return true;
    }
    bool take(QByteArray& bytes, qsizetype capacity);
    bool takeNumber(qint64& number);
    qsizetype position() const { return at_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    std::optional<QByteArrayView> takeBytes(qsizetype capacity, qsizetype itemSize);
    QByteArrayView bytes_;
    qsizetype at_ = 0;
};

// The binary form in `directory`, mapped, when it is whole and was made from
// these stamps. The lists read from it stand in the mapping: whoever keeps
// them keeps the image. The file is only ever replaced by a rename, so a
// process keeps the one it mapped; a program that cut the file in place
// while it is mapped would take its pages away.
class CacheImage {
public:
    static std::shared_ptr<const CacheImage> open(const QDir& directory,
                                                  const QList<qint64>& stamps);
    CacheImage(const CacheImage&) = delete;
    CacheImage& operator=(const CacheImage&) = delete;
    ~CacheImage();

    // The tables' part, as CacheWriter made it.
    QByteArrayView tables() const { return tables_; }

private:
    CacheImage(void* memory, qsizetype size) : memory_(memory), size_(size) {}
    // The whole file, read-only.
    void* memory_;
    qsizetype size_;
    QByteArrayView tables_;
};

// Writes the binary form into `directory` under a temporary name and renames
// it over the old one, so that a reader sees the old or the new file whole.
// False when it cannot (a read-only directory, a full disk) or when a file
// was changed within the last two seconds: the tables were read from their
// text and serve as well.
bool writeCache(const QDir& directory, const QList<qint64>& stamps, const QByteArray& tables);

// A checksum of the bytes: any single changed word changes it.
quint64 cacheChecksum(QByteArrayView bytes);

} // namespace vantorel
