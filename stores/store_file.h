#pragma once

#include "store_layouts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vantorel {

// The file of one store, appended to row by row.
//
// What an append promises: when it returns, the file holds the whole store in
// its XML form, the new row included. The row is written over the closing
// tags, followed by the closing tags again, in one positioned write at the end
// of the rows, so an append costs the same whatever the store's size. There is
// no fsync: the kernel's page cache survives a process kill (kill -9, a
// crash), so no append that returned is lost to one; a power cut may lose the
// latest appends. A write torn by either leaves complete rows followed by a
// torn tail, which the loader drops and the next append overwrites; rows
// before it are never touched. A new file is written whole and renamed into
// place, so it is never half a header.
//
// A write that fails (disk full, read-only file system, the file removed)
// keeps its rows waiting in memory, in order, within a bound shared by the
// stores; each later append writes them first. So do rows appended to be
// saved later: the owner writes them soon after, many in one write. A removed file is written
// anew with the rows still to come.
class StoreFile {
public:
    StoreFile(QString path, StoreLayout layout);
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const QString& path() const { return path_; }
    // The file was renamed to `path` (its log archived); an open file goes
    // on being appended to, a file opened anew is opened there.
    void movedTo(QString path) { path_ = std::move(path); }
    StoreLayout layout() const { return layout_; }

    // The file was loaded: its rows end at byte rowsEnd (-1: it has no place
    // for rows and is written anew at the first save), keys go on at nextKey.
    void loaded(qint64 rowsEnd, qint64 nextKey);
    // Writes the empty files of new stores: each is written whole beside its
    // place first, then all are renamed into place back to back, so that a
    // kill while the files are written leaves none of them.
    static void createEmpty(std::span<StoreFile* const> files);

    // The bytes of rows waiting for a write, shared by the stores.
    struct Waiting {
        qint64 limit = qint64(64) << 20;
        qint64 bytes = 0;
    };
    void setWaiting(Waiting* waiting) { waiting_ = waiting; }

    struct Appended {
        qint64 key = 0;       // the row's key (0 for a completing row)
        bool saved = false;   // the row and all that waited are on disk
        bool dropped = false; // no room to wait: the row is not stored
        int late = 0;         // rows that had waited and are now on disk
        QByteArray error;     // the system's text of a failed write
    };
    // Appends a row (values of the fields after the key; a completing row
    // gets no key) and saves. Never throws: a failure is in the result.
    // Save::Later only adds the row to those waiting, for the next append
    // or retry to write with the rest in one write.
    enum class Save { Now, Later };
    Appended append(const QByteArray& mark, const QList<QByteArray>& values, bool completes = false,
                    Save when = Save::Now);
    // Writes what waits; as append without a row.
    Appended retry();
    int waitingRows() const { return pendingRows_; }

    // The old file is kept under a dated name beside it and the store starts
    // empty. Returns that name; empty when the file could not be moved (the
    // first save tries again).
    QString putAside();
    // A loaded file with damaged lines: the original is copied under a dated
    // name, then those lines are blanked in place, so that the file reads
    // whole again. The copy is made on a thread of its own, the load not
    // waiting for it: the file's rows up to rowsEnd stay as they are while
    // appends go on after them, and what followed them is taken along now.
    // Gives the copy's name and, once it is done, whether it was made (if
    // not, the file is left as it is).
    struct Keeping {
        QString name;
        std::future<bool> made;
        // Set when the program ends: the copy is given up, to be made at
        // the next start (a copy running at idle priority on a busy machine
        // would hold the end up).
        std::shared_ptr<std::atomic<bool>> stop;
    };
    Keeping keepAndBlank(const std::vector<std::pair<qint64, qint64>>& lines, qint64 rowsEnd);

    // Called once the old content of a file that was not loaded has been
    // kept under another name, before the first save replaced it.
    std::function<void(const QString& keptAs)> onKept;

private:
    void open();
    void writeNew();
    void save();
    Appended saved(Appended result, int waited);
    void countWaiting();

    QString path_;
    StoreLayout layout_;
    bool keepOld_ = true; // not loaded: its old file must not be replaced
    qint64 nextKey_ = 1;
    qint64 savedKey_ = 1; // the key of the first row not yet saved
    qint64 rowsEnd_ = -1;
    qint64 fileEnd_ = -1;
    int fd_ = -1;
    QByteArray pending_;
    int pendingRows_ = 0;
    qint64 counted_ = 0; // of pending_, in waiting_
    Waiting* waiting_ = nullptr;
};

} // namespace vantorel
