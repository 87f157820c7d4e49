#pragma once
// Processes by image name (the executable's file name, such as "ZorvaneTK.exe").

#include <QString>

namespace Platform {

// True when a process with that image name runs; false also when the query
// does not answer within timeoutMs.
bool processRunning(const QString &imageName, int timeoutMs = 30000);

// Ends every process with that image name, forcibly, and waits up to timeoutMs
// for them to be gone. Returns a report for the debug log.
QString killProcesses(const QString &imageName, int timeoutMs = 30000);

} // namespace Platform
