#include "treeremoval.h"

#include "pathrules.h"
#include "platform/filemodes.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace TreeRemoval {

namespace {

bool climb(const QString &path, const QSet<QString> &keep)
{
    if (path.isEmpty())
        return false;
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    const QString start = current;
    QDir dir;
    while (!keep.contains(current) && !QDir(current).isRoot()) {
        // A link goes only as the path itself. A linked parent was made by someone
        // else and may lead to a folder that still holds other programs.
        const bool link = QFileInfo(current).isSymLink();
        if (link && current != start)
            break;
        if (link ? !QFile::remove(current) : !dir.rmdir(current))
            break;
        current = QFileInfo(current).absolutePath();
    }
    return !QFileInfo::exists(start) && !QFileInfo(start).isSymLink();
}

bool removeFile(const QString &path)
{
    Platform::makeRemovable(path);
    return QFile::remove(path);
}

} // namespace

bool remove(const QString &path, Mode mode)
{
    if (path.isEmpty())
        return false;
    const bool log = mode == Logged;
    if (log)
        qDebug() << path;
    // A name or a recorded folder gone wrong must not empty the user's own folders.
    const QSet<QString> keep = PathRules::protectedFolders();
    if (PathRules::isProtectedFolder(path, keep)) {
        if (log)
            qDebug() << "protected folder, not removed:" << QDir::toNativeSeparators(path);
        return false;
    }

    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        const bool removed = removeFile(path);
        if (log)
            qDebug() << "file:" << removed;
        if (log || info.isSymLink())
            return removed;
    }
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return !QFileInfo::exists(path);

    // QDirIterator does not descend into linked folders, and QDir::Files lists a
    // link to a file as the link, so neither pass leaves the tree.
    QDirIterator files(path, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const bool removed = removeFile(file);
        if (log) {
            qDebug() << "subfile:" << file;
            qDebug() << "subfile:" << removed;
        }
    }
    QDirIterator dirs(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
        const QString dir = dirs.next();
        const bool removed = climb(dir, keep);
        if (log) {
            qDebug() << "subdir:" << dir;
            qDebug() << "subdir:" << removed;
        }
    }
    const bool removed = climb(path, keep);
    if (log)
        qDebug() << "dir:" << removed;
    return removed;
}

bool removeEmptyParents(const QString &path)
{
    return climb(path, PathRules::protectedFolders());
}

} // namespace TreeRemoval
