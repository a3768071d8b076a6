#pragma once

// Things other than a regular file put in a store file's place, for the
// tests that check they are never read.
#include "core/unique_fd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

#include <algorithm>
#include <initializer_list>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace vantorel {

// Rows "file: kind" for each store file and each of `kinds` ("fifo",
// "directory", "socket", "device"), with the name the program tells it by.
inline void notRegularRows(std::initializer_list<const char*> kinds) {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    const std::pair<const char*, const char16_t*> names[] = {{"fifo", u"именованный канал"},
                                                             {"directory", u"каталог"},
                                                             {"socket", u"сокет"},
                                                             {"device", u"устройство"}};
    for (const char* file : {"Data/info.xml", "Data/inTrace.xml", "Data/env.xml"}) {
        for (const char* kind : kinds) {
            const auto* name = std::find_if(std::begin(names), std::end(names), [&](const auto& n) {
                return qstrcmp(n.first, kind) == 0;
            });
            QTest::addRow("%s: %s", file, kind)
                << QString::fromLatin1(file) << QString::fromLatin1(kind)
                << QString::fromUtf16(name->second);
        }
    }
}

// Puts a thing of `kind` in the place of `file` (removed first); a socket
// stays bound while `socket` holds it. False when it cannot.
inline bool replaceBy(const QString& file, const QString& kind, UniqueFd& socket) {
    if (!QFile::remove(file))
        return false;
    if (kind == u"fifo")
        return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0;
    if (kind == u"directory")
        return QDir().mkdir(file);
    if (kind == u"device")
        return QFile::link(QStringLiteral("/dev/null"), file);
    socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray whole = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    if (!socket.valid() || std::size_t(whole.size()) >= sizeof address.sun_path)
        return false;
    std::copy(whole.begin(), whole.end(), address.sun_path);
    return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The type bits of what stands at `path`, not following a link; 0 for nothing.
inline mode_t typeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : mode_t(0);
}

} // namespace vantorel
