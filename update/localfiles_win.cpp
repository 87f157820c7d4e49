// Windows implementation notes: hashing is the system's SHA-1 (CNG), copies go
// through QFile. A copy is hashed as it is made and appears under its final name
// only when complete and matching.

#include "localfiles.h"
#include "partfile.h"
#include "platform/links.h"
#include "sha1_win_p.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LocalFiles {

namespace {

const qint64 chunkSize = 1 << 20;

// Copies source to its end into temp, hashing every byte on the way.
bool pump(QFile &source, QFile &temp, Sha1 &hash, QString *failure)
{
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(chunkSize);
        if (chunk.isEmpty()) {
            *failure = QStringLiteral("%1 cannot be read: %2").arg(QDir::toNativeSeparators(source.fileName()),
                                                                  source.errorString());
            return false;
        }
        if (!hash.addData(chunk.constData(), chunk.size())) {
            *failure = QStringLiteral("%1 cannot be hashed").arg(QDir::toNativeSeparators(source.fileName()));
            return false;
        }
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

CopyResult copy(const QString &from, const QString &to, const QString &expectedSha1, QString *error)
{
    QFile source(from);
    // The download's temporary name: a copy that a kill cut short is made again
    // or gone on from; whatever stands there goes first.
    const QString tempName = PartFile::tempPath(to);
    if (Platform::isLink(tempName))
        Platform::removeLink(tempName);
    else
        QFile::remove(tempName);
    QFile temp(tempName);
    Sha1 hash;
    QString failure = QStringLiteral("%1 cannot be copied to %2")
                          .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to));
    bool ok = source.open(QIODevice::ReadOnly) && temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)
              && pump(source, temp, hash, &failure);
    ok = ok && temp.flush() && temp.setPermissions(source.permissions() & ~(QFile::WriteGroup | QFile::WriteOther));
    temp.close();
    const QString copied = QString::fromLatin1(hash.hexResult());
    if (ok && !expectedSha1.isEmpty() && copied != expectedSha1) {
        qDebug() << "changed while copied:" << from << copied << "expected" << expectedSha1;
        temp.remove();
        return CopyResult::Changed;
    }
    if (ok) {
        QFile::remove(to);
        ok = temp.rename(to);
    }
    if (!ok)
        temp.remove();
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
