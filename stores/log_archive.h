#pragma once

#include <QString>

#include <functional>

namespace vantorel {

// The names of a log's three store files inside its folder.
inline constexpr const char* StoreFileNames[] = {"info.xml", "inTrace.xml", "env.xml"};

// The steps of a switch to a new log, in order. A test may end the program
// right after any of them (as a kill would) to see the loader mend it.
enum class SwitchStep { FolderMade = 1, FilesMoved, NewStoresMade, Done };

// Moves the store files of the log folder `dir` into a new folder
// dir/Archive/YYYYMMDD-hhmmss (same names) and has `makeNew` write the new
// log's empty stores in `dir`. The archive is made under a hidden working
// name and takes its final name last, so that at every instant either the
// working folder exists (the switch is undone at the next start) or the
// archive is whole and the new stores are in place. Returns the archive's
// path. Throws Failure, with the old files back in place.
//
// `stopAfter` (tests only): the program ends right after that step.
QString archiveLog(const QString& dir, const std::function<void()>& makeNew, int stopAfter = 0);

// Start-up: a switch cut short is undone: the files it moved go back into
// `dir`, replacing the new stores it may have made, and its working folder
// goes. True when there was one.
bool undoCutSwitch(const QString& dir);

} // namespace vantorel
