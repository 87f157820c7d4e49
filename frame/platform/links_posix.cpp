// POSIX implementation notes: lstat tells a symbolic link, and unlink removes the
// link, whatever it points at.

#include "links.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool removeLink(const QString &path)
{
    return isLink(path) && ::unlink(QFile::encodeName(path).constData()) == 0;
}

} // namespace Platform
