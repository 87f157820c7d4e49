// Windows implementation notes: hashing is the system's SHA-1 (CNG), copies go
// through QFile. A copy appears under its final name only when complete.

#include "localfiles.h"
#include "sha1_win_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace LocalFiles {

QString sha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    Sha1 hash;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(buffer.data(), buffer.size())) > 0) {
        if (!hash.addData(buffer.constData(), read))
            return QString();
    }
    return read < 0 ? QString() : QString::fromLatin1(hash.hexResult());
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
