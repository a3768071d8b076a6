/*
 * Turns a path into parsed entries by joining file access to the parsers of reference_text. Number
 * tables are pulled through a callback block by block, while line tables are parsed from the whole
 * text, which a LineTable goes on holding. Both ways start in openFile, and system errors leave as
 * ReadFailure without the file's name.
 */
#include "reference_files.h"

#include "core/regular_file.h"
#include "core/text.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {
namespace {

RegularFile openFile(const QString& path) {
    RegularFile file = RegularFile::open(path, O_RDONLY);
    // Thrown as a plain Failure, so that readFile's catch of ReadFailure lets it pass and the file
    // isn't named twice.
    if (!file.kind().isEmpty())
        throw Failure(file.notRegular());
    if (!file.isOpen()) {
        if (!QFile::exists(path))
            throw ReadFailure("File not found");
        throw ReadFailure(toCp1251(qt_error_string(file.error())));
    }
    return file;
}

ReadFailure readFailure() {
    return ReadFailure(toCp1251(qt_error_string(errno)));
}

template <class T>
Entries<T> readNumbers(const QString& path, qsizetype capacity,
                       Entries<T> (*reader)(const TextSource&, qsizetype, qsizetype)) {
    const RegularFile file = openFile(path);
    struct stat st {};
    // The size only guides how much the parser reserves; with 0 the list starts small and grows as
    // it is filled.
    const qsizetype size = ::fstat(file.fd(), &st) == 0 ? qsizetype(st.st_size) : 0;
    off_t at = 0;
    // Capturing by reference holds because the reader calls this only before readNumbers returns.
    const TextSource source{[&file, &at](char* into, qsizetype room) {
                                while (true) {
                                    const ssize_t n =
                                        ::pread(file.fd(), into, std::size_t(room), at);
                                    // An interrupted read hasn't moved `at`, so the retry asks for
                                    // the same bytes.
                                    if (n < 0 && errno == EINTR)
                                        continue;
                                    if (n < 0)
                                        throw readFailure();
                                    // Short reads are fine: after 1000 of 65536 bytes the next
                                    // call starts at 1000, and 0 ends the text.
                                    at += n;
                                    return qsizetype(n);
                                }
                            },
                            size};
    return reader(source, capacity, TextBlockSize);
}

QByteArray readWhole(const QString& path) {
    std::optional<QByteArray> bytes = openFile(path).readAll();
    if (!bytes)
        throw readFailure();
    return *std::move(bytes);
}

} // namespace

LineTable readLines(const QString& path, qsizetype capacity) {
    return readLineTable(readWhole(path), capacity);
}
Entries<QByteArray> readLineList(const QString& path, qsizetype capacity) {
    return readLineEntries(readWhole(path), capacity);
}
Entries<double> readReals(const QString& path, qsizetype capacity) {
    // The reader parameter's type picks the TextSource overload.
    return readNumbers(path, capacity, readRealEntries);
}
Entries<qint32> readWholes(const QString& path, qsizetype capacity) {
    return readNumbers(path, capacity, readWholeEntries);
}
Entries<AddressValue> readAddresses(const QString& path, qsizetype capacity) {
    return readNumbers(path, capacity, readAddressEntries);
}

Failure aboutFile(const QByteArray& text, const QByteArray& where) {
    return Failure(text + " (" + where + ')');
}

} // namespace vantorel
