/*
 * Moves a log's store files aside and puts new ones in their place through renames, syncing the
 * folders between steps. The suffix on the working folder is the only record of a switch under
 * way: archiveLog creates the folder under it, fills it, has the new stores written and drops the
 * suffix last. A failure on the way, or a leftover suffix found by undoCutSwitch at a later start,
 * goes through the same moveBack.
 */
#include "log_archive.h"

#include "core/failure.h"
#include "core/text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vantorel {
namespace {

const QLatin1String WorkingSuffix(".part");

QString archivesOf(const QString& dir) {
    return dir + QStringLiteral("/Archive");
}

// Renames and new files reach the disk in the order of the steps.
void syncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString freeName(const QString& archives) {
    const QString base =
        archives + QLatin1Char('/') + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss");
    QString name = base;
    // A name is also taken while its working folder exists. With the base taken, base-2 is tried,
    // then base-3.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + WorkingSuffix); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

QString fileIn(const QString& folder, const char* name) {
    return folder + QLatin1Char('/') + QLatin1String(name);
}

// Moves back what `working` holds, over whatever stands in `dir`.
void moveBack(const QString& working, const QString& dir) {
    for (const char* name : StoreFileNames) {
        const QString moved = fileIn(working, name);
        if (QFileInfo::exists(moved))
            ::rename(QFile::encodeName(moved).constData(),
                     QFile::encodeName(fileIn(dir, name)).constData());
    }
    // The files' return is synced before the folder they came from is deleted.
    syncFolder(dir);
    QDir(working).removeRecursively();
    syncFolder(archivesOf(dir));
}

// Steps count from 1, so a stopAfter of 0 never matches. _Exit runs no destructors, much as a kill
// would not.
void reached(SwitchStep step, int stopAfter) {
    if (int(step) == stopAfter)
        std::_Exit(9);
}

Failure cannotArchive(const QString& path) {
    return Failure(cp1251("Журнал не перенесён в архив ") + QFile::encodeName(path) + ": " +
                   toCp1251(qt_error_string(errno)));
}

} // namespace

QString archiveLog(const QString& dir, const std::function<void()>& makeNew, int stopAfter) {
    const QString archives = archivesOf(dir);
    QDir().mkpath(archives);
    const QString archive = freeName(archives);
    const QString working = archive + WorkingSuffix;
    if (!QDir().mkdir(working))
        throw cannotArchive(working);
    syncFolder(archives);
    reached(SwitchStep::FolderMade, stopAfter);

    for (const char* name : StoreFileNames) {
        const QString from = fileIn(dir, name);
        if (!QFileInfo::exists(from))
            continue;
        if (::rename(QFile::encodeName(from).constData(),
                     QFile::encodeName(fileIn(working, name)).constData()) != 0) {
            // Built before moveBack, whose own system calls could overwrite the errno it reports.
            const Failure failure = cannotArchive(archive);
            moveBack(working, dir);
            throw failure;
        }
    }
    syncFolder(working);
    syncFolder(dir);
    reached(SwitchStep::FilesMoved, stopAfter);

    try {
        makeNew();
    } catch (const Failure&) {
        moveBack(working, dir);
        throw;
    }
    syncFolder(dir);
    reached(SwitchStep::NewStoresMade, stopAfter);

    // This rename completes the switch: until it happens undoCutSwitch still finds the suffix and
    // would undo everything.
    if (::rename(QFile::encodeName(working).constData(), QFile::encodeName(archive).constData()) !=
        0) {
        const Failure failure = cannotArchive(archive);
        moveBack(working, dir);
        throw failure;
    }
    syncFolder(archives);
    reached(SwitchStep::Done, stopAfter);
    return archive;
}

// LoadStores calls this before looking for store files: after a cut at FilesMoved there are none
// in place, and it would otherwise start an empty log.
bool undoCutSwitch(const QString& dir) {
    const QString archives = archivesOf(dir);
    const QStringList cut = QDir(archives).entryList(
        {QLatin1Char('*') + WorkingSuffix}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : cut)
        moveBack(archives + QLatin1Char('/') + name, dir);
    return !cut.isEmpty();
}

} // namespace vantorel
