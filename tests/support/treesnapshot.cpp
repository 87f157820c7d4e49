#include "treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace TreeSnapshot {

namespace {

void describe(const QString &root, const QString &relative, QStringList *lines)
{
    const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    const QString mode = QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
    if (S_ISLNK(st.st_mode)) {
        lines->append(QStringLiteral("%1 link -> %2").arg(relative, QFile::symLinkTarget(path)));
    } else if (S_ISDIR(st.st_mode)) {
        lines->append(QStringLiteral("%1 dir %2").arg(relative, mode));
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names)
            describe(root, relative.isEmpty() ? name : relative + QLatin1Char('/') + name, lines);
    } else {
        QFile file(path);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        lines->append(QStringLiteral("%1 file %2 %3").arg(relative, mode, QString::fromLatin1(content.toPercentEncoding())));
    }
}

} // namespace

QStringList take(const QString &path)
{
    QStringList lines;
    describe(QDir::cleanPath(path), QString(), &lines);
    lines.sort();
    return lines;
}

} // namespace TreeSnapshot
