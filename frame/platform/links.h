#pragma once
// Links as the file system sees them. QFileInfo::isSymLink misses a Windows
// junction (Qt 5 reports it apart, and QDirIterator descends into it), yet a
// junction leads elsewhere just as a symbolic link does. Whatever removes or
// changes files asks here before it passes a name.

#include <QString>

namespace Platform {

// True when path itself, not what it leads to, is a link: a symbolic link, and on
// Windows also a junction or any other reparse point.
bool isLink(const QString &path);

// Removes the link at path itself, never anything it leads to. False when path is
// no link or stays.
bool removeLink(const QString &path);

} // namespace Platform
