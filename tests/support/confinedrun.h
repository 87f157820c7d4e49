#pragma once
// Runs a program where a fault cannot reach the machine: in a private mount
// namespace in which every mount is read-only except one folder (the sandbox),
// which stays writable so that a test still sees what the program changed there.
// For programs aimed at "/", "/tmp" or a link to them.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ConfinedRun {

// Empty when confinement works here; otherwise why not (to skip with).
QString unavailable();

// Starts program with arguments in process, confined, writable the only folder
// that may change.
void start(QProcess &process, const QString &writable, const QString &program, const QStringList &arguments);

} // namespace ConfinedRun
