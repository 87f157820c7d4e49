#pragma once
// File modes of what the suite creates: an installed program's folder must not be
// changeable by other users, whatever the caller's umask.

#include <QString>

namespace Platform {

// From now on, files and folders this process creates are not group- or
// world-writable.
void restrictNewFileModes();

// Makes a regular file executable for everyone and writable by its owner only. A
// link is left alone. False when the file cannot be changed.
bool makeExecutable(const QString &path);

// Prepares a file for removal: where a read-only file cannot be removed as it is,
// it is made writable. A link is left alone, as a change would reach its target.
void makeRemovable(const QString &path);

} // namespace Platform
