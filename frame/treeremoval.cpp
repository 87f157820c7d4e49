/*
 * Deletes a file, link or folder tree without following links, then removes the parents left
 * empty, up to a protected folder. remove refuses a protected path and deletes a file or link at
 * once. For a folder it takes entriesBelow's list, which puts the deepest entries first, and
 * deletes each file or link. Each folder goes to climb, which removes it with rmdir only once it
 * is already empty.
 */
#include "treeremoval.h"

#include "pathrules.h"
#include "platform/filemodes.h"
#include "platform/links.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TreeRemoval {

namespace {

// Removes path, then each parent, for as long as rmdir succeeds (that is, while the folder is
// empty). It stops at a folder in keep or at the root, and the first failure ends the walk
// quietly. The result only tells whether path itself is gone.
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
        const bool link = Platform::isLink(current);
        if (link && current != start)
            break;
        if (link ? !Platform::removeLink(current) : !dir.rmdir(current))
            break;
        // absolutePath of a cleaned absolute path is its parent folder, so the walk moves up one
        // level.
        current = QFileInfo(current).absolutePath();
    }
    // A dangling link makes exists() false, hence the separate link test.
    return !QFileInfo::exists(start) && !Platform::isLink(start);
}

bool removeFile(const QString &path)
{
    if (Platform::isLink(path))
        return Platform::removeLink(path);
    // Clears a read-only mode first so that QFile::remove can delete the file.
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

    const bool link = Platform::isLink(path);
    if (link || QFileInfo(path).isFile()) {
        const bool removed = removeFile(path);
        if (log)
            qDebug() << "file:" << removed;
        // In Logged mode a file path ends here whatever happened. In Silent mode a file falls
        // through, and the checks below report whether it is gone.
        if (log || link)
            return removed;
    }
    if (!QFileInfo(path).isDir()) // a link has gone above
        return !QFileInfo::exists(path);

    const QStringList entries = entriesBelow(path);
    for (const QString &entry : entries) {
        const bool isDir = QFileInfo(entry).isDir();
        // A linked folder goes through removeFile, which removes only the link. A real subfolder
        // is empty by now unless something in it stayed, so climb can rmdir it.
        const bool removed = isDir && !Platform::isLink(entry) ? climb(entry, keep) : removeFile(entry);
        if (log) {
            const char *kind = isDir ? "subdir:" : "subfile:";
            qDebug() << kind << entry;
            qDebug() << kind << removed;
        }
    }
    const bool removed = climb(path, keep);
    if (log)
        qDebug() << "dir:" << removed;
    return removed;
}

QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    // Hidden entries are not requested, so they are neither listed nor removed, and the folders
    // holding them then fail rmdir and stay.
    const QFileInfoList found = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : found) {
        const QString path = entry.filePath();
        // Recursing before appending puts each folder after everything inside it.
        if (entry.isDir() && !Platform::isLink(path))
            entries += entriesBelow(path);
        entries.append(path);
    }
    return entries;
}

bool removeEmptyParents(const QString &path)
{
    return climb(path, PathRules::protectedFolders());
}

} // namespace TreeRemoval
