#pragma once
// The updater's fast file work on the installed and the new version folder:
// hashing with the CPU's SHA instructions, and copies that the kernel makes
// without passing the bytes through us. Both are safe to call from any thread.

#include <QString>
#include <QStringList>

namespace LocalFiles {

// Lower-case hex SHA-1 of the file's bytes; "" when it cannot be read.
QString sha1(const QString &path);

// Copies from to to, keeping the mode but never group- or world-writable. The copy is made under a temporary name
// beside to and renamed over it only when complete; a link at to is replaced,
// never written through. False with error set on any failure; nothing is left.
bool copy(const QString &from, const QString &to, QString *error = nullptr);

// True when the file exists and someone may execute it.
bool isExecutable(const QString &path);

} // namespace LocalFiles
