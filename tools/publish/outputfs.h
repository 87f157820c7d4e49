#pragma once
// The few file-system steps of publish whose failure reason only the OS can tell,
// or that only some systems have. outputfs_posix.cpp and outputfs_win.cpp hold
// them; CMake picks one.

#include <QByteArray>
#include <QString>

namespace OutputFs {

// Makes path and its missing parents. False, with reason (the folder that could
// not be made and the OS's words), when one of them cannot be made.
bool makeFolders(const QString &path, QString *reason);

// Renames a file or folder within its file system. False, with the OS's reason.
bool rename(const QString &from, const QString &to, QString *reason);

// A second name, to, for the file from. False where the file system has no such
// links; the caller then copies.
bool hardLink(const QString &from, const QString &to);

// Creates path, which must not exist yet, readable and writable by its owner
// only, and writes data into it: a secret key. False, with the OS's reason.
bool createPrivateFile(const QString &path, const QByteArray &data, QString *reason);

} // namespace OutputFs
