#include "reference_cache.h"

#include "core/unique_fd.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

namespace vantorel {
namespace {

// The file: magic, format version, checksum and length of the rest, then
// the stamps and the tables. A change of the layout changes the version.
constexpr char Magic[8] = {'V', 'L', 'R', 'E', 'F', 'T', 'B', '\n'};
constexpr quint64 FormatVersion = 1;
constexpr qsizetype HeaderSize = 32;
constexpr qsizetype MaxStamps = 64;

// The zero bytes that fill a list of `size` bytes to whole units.
qsizetype padding(qsizetype size) {
    return (ListAlignment - size % ListAlignment) % ListAlignment;
}

quint64 wordAt(const char* p) {
    quint64 word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

QByteArray wordBytes(quint64 word) {
    return QByteArray(reinterpret_cast<const char*>(&word), sizeof word);
}

} // namespace

QList<qint64> sourceStamps(const QDir& directory, const QList<const char*>& names) {
    QList<qint64> stamps;
    for (const char* name : names) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(directory.filePath(QString::fromLatin1(name)));
        if (::stat(path.constData(), &st) != 0) {
            stamps << -1 << 0;
            continue;
        }
        stamps << qint64(st.st_size) << qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamps;
}

void CacheWriter::putNumber(qint64 number) {
    bytes_ += wordBytes(quint64(number));
    bytes_.append(ListAlignment - qsizetype(sizeof number), '\0');
}

void CacheWriter::putBytes(QByteArrayView bytes, qint64 count) {
    putNumber(count);
    bytes_ += bytes;
    bytes_.append(padding(bytes.size()), '\0');
}

bool CacheReader::takeNumber(qint64& number) {
    if (bytes_.size() - at_ < ListAlignment)
        return false;
    number = qint64(wordAt(bytes_.data() + at_));
    at_ += ListAlignment;
    return true;
}

std::optional<QByteArrayView> CacheReader::takeBytes(qsizetype capacity, qsizetype itemSize) {
    qint64 count = 0;
    if (!takeNumber(count) || count < 0 || count > capacity)
        return std::nullopt;
    const qsizetype size = qsizetype(count) * itemSize;
    if (bytes_.size() - at_ < size + padding(size))
        return std::nullopt;
    const QByteArrayView part = bytes_.sliced(at_, size);
    at_ += size + padding(size);
    return part;
}

bool CacheReader::take(QByteArray& bytes, qsizetype capacity) {
    const std::optional<QByteArrayView> part = takeBytes(capacity, 1);
    if (!part)
        return false;
    bytes = QByteArray::fromRawData(part->data(), part->size());
    return true;
}

quint64 cacheChecksum(QByteArrayView bytes) {
    // Four lanes of multiply-xor over 8-byte words, each step a bijection of
    // its lane: fast enough to check at every start.
    constexpr quint64 Odd = 0x9E3779B97F4A7C15ull;
    const auto step = [](quint64 lane, quint64 word) {
        lane ^= word;
        return ((lane << 31) | (lane >> 33)) * Odd;
    };
    quint64 lanes[4] = {1, 2, 3, 4};
    const char* p = bytes.data();
    qsizetype k = 0;
    for (; k + 32 <= bytes.size(); k += 32) {
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = step(lanes[lane], wordAt(p + k + 8 * lane));
    }
    for (; k < bytes.size(); ++k)
        lanes[0] = step(lanes[0], uchar(p[k]));
    quint64 sum = quint64(bytes.size());
    for (const quint64 lane : lanes)
        sum = step(sum, lane);
    return sum;
}

std::shared_ptr<const CacheImage> CacheImage::open(const QDir& directory,
                                                   const QList<qint64>& stamps) {
    const QByteArray path =
        QFile::encodeName(directory.filePath(QString::fromLatin1(ReferenceCacheName)));
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < HeaderSize)
        return nullptr;
    const auto size = qsizetype(st.st_size);
    void* memory =
        ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
    if (memory == MAP_FAILED)
        return nullptr;
    std::shared_ptr<CacheImage> image(new CacheImage(memory, size));
    const QByteArrayView bytes(static_cast<const char*>(memory), size);
    const QByteArrayView rest = bytes.sliced(HeaderSize);
    if (std::memcmp(bytes.data(), Magic, sizeof Magic) != 0 ||
        wordAt(bytes.data() + 8) != FormatVersion ||
        wordAt(bytes.data() + 24) != quint64(rest.size()))
        return nullptr;
    // The stamps first: a file made from other text is not worth its checksum.
    CacheReader reader(rest);
    QList<qint64> made;
    if (!reader.take(made, MaxStamps) || made != stamps ||
        cacheChecksum(rest) != wordAt(bytes.data() + 16))
        return nullptr;
    image->tables_ = rest.sliced(reader.position());
    return image;
}

CacheImage::~CacheImage() {
    ::munmap(memory_, std::size_t(size_));
}

bool writeCache(const QDir& directory, const QList<qint64>& stamps, const QByteArray& tables) {
    // A file's time moves in steps of a few milliseconds: one written just
    // now could be written again, same size, same time, and never be seen.
    // Such files are read from their text until they have settled.
    constexpr qint64 SettledNs = 2'000'000'000;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 settled = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec - SettledNs;
    for (qsizetype k = 1; k < stamps.size(); k += 2) {
        if (stamps[k] > settled)
            return false;
    }
    CacheWriter rest;
    rest.put(stamps);
    const QByteArray content = rest.bytes() + tables;
    QSaveFile file(directory.filePath(QString::fromLatin1(ReferenceCacheName)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(Magic, sizeof Magic);
    file.write(wordBytes(FormatVersion));
    file.write(wordBytes(cacheChecksum(content)));
    file.write(wordBytes(quint64(content.size())));
    file.write(content);
    return file.commit();
}

} // namespace vantorel
