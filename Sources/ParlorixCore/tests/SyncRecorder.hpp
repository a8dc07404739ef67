// Every sync SQLite asks of a file, seen by a test: a file layer over the
// default one that tells an observer the file's path at each sync and is
// otherwise the default layer. Installed as the default layer, it is under
// every connection opened after it, and under the layers made over the
// default one after it (the application store's log writer). The tests of
// durable commits record syncs in order with what is sent, and make some
// fail.
#pragma once

#include <functional>
#include <string>

namespace parlorix::testing {

// Makes the layer the default one; once per process, later calls do nothing.
// A program that configures SQLite (configureSQLite) does so first.
void installSyncRecorder();

// Called with the file's path on the syncing thread, after each sync that
// succeeded; none to stop observing. Set it while no sync is under way.
void observeSyncs(std::function<void(const std::string& path)> observer);

// Called with the file's path on the syncing thread before each sync; true
// makes that sync fail as a disk's error would (SQLITE_IOERR_FSYNC) without
// syncing, and it is not observed. None lets every sync through. Set it
// while no sync is under way.
void failSyncs(std::function<bool(const std::string& path)> decide);

}  // namespace parlorix::testing
