// OutputFs on Linux and other POSIX systems: the calls themselves, with
// strerror() as the reason.

#include "outputfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString osError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace OutputFs {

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

} // namespace OutputFs
