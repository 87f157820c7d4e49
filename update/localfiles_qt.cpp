// Portable implementation notes: for platforms without the POSIX calls (Windows).
// Hashing uses Qt's SHA-1 on one core and copies go through QFile; both are
// slower than the POSIX backend, but keep the same contract: a copy is hashed as
// it is made and appears under its final name only when complete and matching.

#include "localfiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace LocalFiles {

namespace {

const qint64 chunkSize = 1 << 20;

// Copies source to its end into temp, hashing every byte on the way.
bool pump(QFile &source, QFile &temp, QCryptographicHash &hash, QString *failure)
{
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(chunkSize);
        if (chunk.isEmpty()) {
            *failure = QStringLiteral("%1 cannot be read: %2").arg(QDir::toNativeSeparators(source.fileName()),
                                                                  source.errorString());
            return false;
        }
        hash.addData(chunk);
        if (temp.write(chunk) != chunk.size()) {
            *failure = QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(temp.fileName()),
                                                                     temp.errorString());
            return false;
        }
    }
    return true;
}

} // namespace

QString sha1(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

CopyResult copy(const QString &from, const QString &to, const QString &expectedSha1, QString *error)
{
    QFile source(from);
    QTemporaryFile temp(to + QStringLiteral(".zvpart-XXXXXX"));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QString failure = QStringLiteral("%1 cannot be copied to %2")
                          .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to));
    bool ok = source.open(QIODevice::ReadOnly) && temp.open() && pump(source, temp, hash, &failure);
    ok = ok && temp.flush() && temp.setPermissions(source.permissions() & ~(QFile::WriteGroup | QFile::WriteOther));
    temp.close();
    const QString copied = QString::fromLatin1(hash.result().toHex());
    if (ok && !expectedSha1.isEmpty() && copied != expectedSha1) {
        qDebug() << "changed while copied:" << from << copied << "expected" << expectedSha1;
        return CopyResult::Changed; // temp removes itself
    }
    if (ok) {
        QFile::remove(to);
        ok = temp.rename(to);
        if (ok)
            temp.setAutoRemove(false);
    }
    if (!ok && error)
        *error = failure;
    return ok ? CopyResult::Copied : CopyResult::Failed;
}

bool isExecutable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace LocalFiles
