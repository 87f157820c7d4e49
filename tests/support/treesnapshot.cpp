/*
 * Turns a file tree into text that can be compared. take() walks the tree with lstat and describes
 * each entry's kind, mode and content; sandboxState() walks a sandbox root and keeps one hash per
 * file; changes() compares two such states. take() sorts its lines so that they do not depend on
 * the walk order; State is a QMap and so already sorted by path.
 */
#include "treesnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace TreeSnapshot {

namespace {

void describe(const QString &root, const QString &relative, QStringList *lines)
{
    const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    struct stat st;
    // A missing entry adds nothing; for the starting path this is how a missing tree gives an
    // empty list.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    // The permission bits plus setuid, setgid and sticky, in octal padded to four digits: st_mode
    // 0100644 gives "0644".
    const QString mode = QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
    // lstat reports a link as a link, so links to folders are never descended.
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
        // Percent-encoding keeps binary or multi-line content on one line; a file that cannot be
        // read gets the placeholder instead of its content.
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

State sandboxState(const QString &root, const QStringList &leaveOut)
{
    State state;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        // A plain prefix test on the relative path, so it covers everything under tmp, run and
        // home/.cache. leaveOut holds full paths, not relative ones.
        if (relative.startsWith(QLatin1String("tmp")) || relative.startsWith(QLatin1String("run"))
            || relative.startsWith(QLatin1String("home/.cache")) || leaveOut.contains(path))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            // The link's target is recorded; the link itself is not followed.
            state.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            state.insert(relative, "dir");
        } else {
            QFile file(path);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            // A file that cannot be opened gets the hash of no data.
            if (file.open(QIODevice::ReadOnly))
                hash.addData(&file);
            state.insert(relative, hash.result().toHex());
        }
    }
    return state;
}

QStringList changes(const State &before, const State &after)
{
    QStringList lines;
    // The "+" and "~" lines come first, in the order of after's keys, then the "-" lines in the
    // order of before's keys.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines << QStringLiteral("+ ") + it.key();
        else if (before.value(it.key()) != it.value())
            lines << QStringLiteral("~ ") + it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << QStringLiteral("- ") + it.key();
    }
    return lines;
}

} // namespace TreeSnapshot
