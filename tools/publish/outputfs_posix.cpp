// OutputFs on Linux and other POSIX systems: the calls themselves, with
// strerror() as the reason.

#include "outputfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns an errno value into the C library's message. Callers read errno straight after the failing
// call, before another call can change it.
QString osError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace OutputFs {

// Makes each folder from the file-system root down, one mkdir at a time, so the first one that
// fails can be named. For "/srv/out/1.0" it tries "/srv", then "/srv/out", then "/srv/out/1.0".
bool makeFolders(const QString &path, QString *reason)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;
    for (const QString &part : parts) {
        folder += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0)
            continue;
        const int error = errno;
        // An existing folder, or a link to one, is fine. An existing file in the way is reported
        // as ENOTDIR, because EEXIST's text would not say why it blocks.
        if (error == EEXIST && QFileInfo(folder).isDir())
            continue;
        *reason = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder),
                                               error == EEXIST ? osError(ENOTDIR) : osError(error));
        return false;
    }
    return true;
}

bool rename(const QString &from, const QString &to, QString *reason)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *reason = osError(errno);
    return false;
}

bool hardLink(const QString &from, const QString &to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool createPrivateFile(const QString &path, const QByteArray &data, QString *reason)
{
    // Made with its final mode, so the key is never readable by others, not even
    // for a moment; O_EXCL never replaces a key or writes through a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = osError(errno);
        return false;
    }
    qint64 written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR
    // retries, and a zero-byte write counts as EIO so the loop cannot spin.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = osError(n < 0 ? errno : EIO);
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        written += n;
    }
    // A failed close() also counts as a failure, because the file system may report a lost write
    // only there.
    if (::close(fd) != 0) {
        *reason = osError(errno);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

} // namespace OutputFs
