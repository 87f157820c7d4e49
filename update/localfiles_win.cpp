// Portable implementation notes: for platforms without the POSIX calls (Windows).
// Hashing uses Qt's SHA-1 on one core and copies go through QFile; both are
// slower than the POSIX backend, but keep the same contract: a copy appears under
// its final name only when complete.

#include "localfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace LocalFiles {

QString sha1(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

bool copy(const QString &from, const QString &to, QString *error)
{
    QFile source(from);
    QTemporaryFile temp(to + QStringLiteral(".zvpart-XXXXXX"));
    bool ok = source.open(QIODevice::ReadOnly) && temp.open();
    while (ok && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        ok = !chunk.isEmpty() && temp.write(chunk) == chunk.size();
    }
    ok = ok && temp.flush() && temp.setPermissions(source.permissions() & ~(QFile::WriteGroup | QFile::WriteOther));
    temp.close();
    if (ok) {
        QFile::remove(to);
        ok = temp.rename(to);
        if (ok)
            temp.setAutoRemove(false);
    }
    if (!ok && error)
        *error = QStringLiteral("%1 cannot be copied to %2").arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to));
    return ok;
}

bool isExecutable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace LocalFiles
