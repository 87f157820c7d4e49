// POSIX implementation notes: the umask covers everything the process creates
// (folders, extracted files, hive files, links); executables need their x bits set
// explicitly, since packages made on Windows carry no modes.

#include "filemodes.h"

#include <QFile>

#include <sys/stat.h>

namespace Platform {

void restrictNewFileModes()
{
    ::umask(S_IWGRP | S_IWOTH);
}

bool makeExecutable(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const mode_t mode = (st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) | S_IRWXU | S_IRGRP | S_IXGRP
                        | S_IROTH | S_IXOTH;
    return mode == (st.st_mode & 07777) || ::chmod(native.constData(), mode) == 0;
}

void makeRemovable(const QString &)
{
    // Removal is a matter of the folder's write permission; the file's own mode
    // does not stop it, so nothing is changed.
}

} // namespace Platform
