#pragma once
// The external programs that the suite starts, each behind one call that logs
// what it does.

#include <QString>

namespace Platform {

// "explorer <exe>": starts the program detached, in its own folder.
bool startProgram(const QString &exePath);

// "cmd.exe /c <file>": runs a batch file and waits up to timeoutMs. Returns the
// exit code, or -1 when it could not run or did not finish in time (it is then ended).
int runBatchFile(const QString &file, int timeoutMs = 30000);

// "icacls <dir> /grant EveryOne:F /t": lets the desktop user change the product
// folder dir and what lies in it, waiting up to timeoutMs. dir must be a folder
// the caller has checked to be the product's own. The step stays inside it: it
// never follows a link (nor lets one swapped in mid-walk redirect it), never
// crosses into another file system or volume, and only adds rights, never
// removes one. POSIX also leaves alone device nodes, FIFOs, sockets, sticky
// folders with what they hold, and every file of a third user (a folder of one
// is not entered); Windows applies icacls to links themselves (/l) and can make
// no such owner distinction. False when dir is no folder of ours, a change
// failed or the time ran out; what was left alone on purpose is no failure.
bool openPermissions(const QString &dir, int timeoutMs = 30000);

// Removes folder with everything in it once this process has ended: a helper
// outside this process waits for the end and then deletes the folder, leaving no
// file and no process of its own behind. Returns at once; false when the helper
// could not be started.
bool removeFolderAfterExit(const QString &folder);

} // namespace Platform
