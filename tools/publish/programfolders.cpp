/*
 * Reads the three program folders of a Windows deploy and finds each program's .exe. scan fills
 * the installer's own list of files, then builds m_releaseFiles by merging the update and
 * uninstall folders into one entry per case-folded name. It refuses a name whose two copies
 * differ. Every failure stores its message through fail(), and scan stops at the first one.
 */
#include "programfolders.h"

#include "clienttree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Sizes are compared first, so files of different lengths are never read. Files of equal length
// are read whole into memory.
bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    return first.size() == second.size() && first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly)
           && first.readAll() == second.readAll();
}

} // namespace

bool ProgramFolders::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool ProgramFolders::scan(const QString &root)
{
    // The list is cleared so a second scan starts over. Update's files are merged before
    // uninstall's, so where both folders hold a name, the update copy's entry is kept.
    m_releaseFiles.clear();
    QList<ArchiveEntry> updateFiles;
    QList<ArchiveEntry> uninstallFiles;
    if (!scanProgram(root, QStringLiteral("install"), &m_installer, &m_installerFiles)
        || !scanProgram(root, QStringLiteral("update"), &m_updater, &updateFiles)
        || !scanProgram(root, QStringLiteral("uninstall"), &m_uninstaller, &uninstallFiles))
        return false;
    // The installer's files are not merged, because they ship in the package folder rather than in
    // files.zip.
    return merge(updateFiles) && merge(uninstallFiles);
}

// The folder root/<program> with <program>.exe at its top; *files gets the rest.
bool ProgramFolders::scanProgram(const QString &root, const QString &program, QString *path, QList<ArchiveEntry> *files)
{
    const QString folder = root + QLatin1Char('/') + program;
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("%1: no such folder; the programs folder holds install, update and uninstall").arg(native(folder)));
    ClientTree tree;
    if (!tree.scanFiles(folder))
        return fail(tree.errorString());
    files->clear();
    path->clear();
    const QString exe = program + QStringLiteral(".exe");
    const QList<ArchiveEntry> entries = tree.entries();
    for (const ArchiveEntry &entry : entries) {
        // Only an entry named exactly "<program>.exe" (case-sensitive) is the program. Every other
        // entry, folders included, goes into *files.
        if (entry.name == exe)
            *path = entry.source;
        else
            files->append(entry);
    }
    if (path->isEmpty())
        return fail(QStringLiteral("%1: the program %2 is missing").arg(native(folder), exe));
    return true;
}

// One copy of each name; the same name with other bytes would leave one of the
// programs with a library it was not built against.
bool ProgramFolders::merge(const QList<ArchiveEntry> &files)
{
    for (const ArchiveEntry &entry : files) {
        // Names are compared case-folded because Windows takes "Foo.dll" and "foo.DLL" for one
        // file.
        const QString key = entry.name.toCaseFolded();
        const auto known = std::find_if(m_releaseFiles.cbegin(), m_releaseFiles.cend(),
                                        [&](const ArchiveEntry &e) { return e.name.toCaseFolded() == key; });
        if (known == m_releaseFiles.cend()) {
            m_releaseFiles.append(entry);
            continue;
        }
        // Two folders of one name merge freely. A file against a folder, or two files with
        // different bytes, fail. For an entry with no source path, the message shows its name
        // instead.
        if (known->isFolder() != entry.isFolder() || (!entry.isFolder() && !sameBytes(known->source, entry.source)))
            return fail(QStringLiteral("%1 and %2 differ, and files.zip has room for one of them")
                            .arg(native(known->source.isEmpty() ? known->name : known->source),
                                 native(entry.source.isEmpty() ? entry.name : entry.source)));
    }
    return true;
}
