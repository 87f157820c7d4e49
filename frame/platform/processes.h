#pragma once
// Processes by image name (the executable's file name, such as "ZorvaneTK.exe").

#include <QString>

namespace Platform {

// True when a process with that image name runs. With insideFolder, only a process whose
// executable lies inside that folder (at any depth) counts: another program of
// the same name elsewhere is none of ours. A process whose executable cannot
// be read then does not count either.
bool processRunning(const QString &imageName, const QString &insideFolder = QString());

// Ends every process that processRunning would count, forcibly, and waits up to
// timeoutMs for them to be gone. Returns a report for the debug log.
QString killProcesses(const QString &imageName, const QString &insideFolder = QString(), int timeoutMs = 30000);

// True when this process keeps file from being removed for as long as it runs:
// on Windows its own program and the libraries it loaded. Never on POSIX, where
// such a file can be removed.
bool heldBySelf(const QString &file);

} // namespace Platform
