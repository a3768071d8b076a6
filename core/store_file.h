#pragma once

#include "store_layouts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <span>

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
class StoreFile {
public:
    StoreFile(QString path, StoreLayout layout);
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const QString& path() const { return path_; }
    StoreLayout layout() const { return layout_; }

    // The file was loaded: its rows end at byte rowsEnd (-1: it has no place
    // for rows and is written anew at the first save), keys go on at nextKey.
    void loaded(qint64 rowsEnd, qint64 nextKey);
    // Writes the empty files of new stores: each is written whole beside its
    // place first, then all are renamed into place back to back, so that a
    // kill while the files are written leaves none of them.
    static void createEmpty(std::span<StoreFile* const> files);

    // Appends a row (values of the fields after the key) and saves; returns
    // the row's key. Throws Failure; a row that could not be saved stays
    // pending and goes to the file with the next save.
    qint64 append(const QByteArray& mark, const QList<QByteArray>& values);

    // Called once the old content of a file that was not loaded has been
    // kept under another name, before the first save replaced it.
    std::function<void(const QString& keptAs)> onKept;

private:
    void open();
    void writeNew();
    void save();

    QString path_;
    StoreLayout layout_;
    bool keepOld_ = true; // not loaded: its old file must not be replaced
    qint64 nextKey_ = 1;
    qint64 savedKey_ = 1; // the key of the first row not yet saved
    qint64 rowsEnd_ = -1;
    qint64 fileEnd_ = -1;
    int fd_ = -1;
    QByteArray pending_;
};

} // namespace vantorel
