#pragma once
// The three programs as a Windows build lays them out to ship, one folder each
// (install/, update/, uninstall/ under one root), every program with the DLLs
// and plug-in folders it loads beside it.

#include "archivebuilder.h"

#include <QList>
#include <QString>

class ProgramFolders
{
public:
    // Reads root/install, root/update and root/uninstall. False, with
    // errorString() naming the path, for a missing folder or program, a name
    // that ClientTree refuses, or one name with different bytes in update/ and
    // uninstall/.
    bool scan(const QString &root);

    QString installer() const { return m_installer; }
    QString updater() const { return m_updater; }
    QString uninstaller() const { return m_uninstaller; }
    // What ships beside install.exe in the package, the program left out.
    QList<ArchiveEntry> installerFiles() const { return m_installerFiles; }
    // What ships beside update.exe and uninstall.exe in files.zip: the union of
    // their folders, one entry per name, the two programs left out.
    QList<ArchiveEntry> releaseFiles() const { return m_releaseFiles; }
    QString errorString() const { return m_error; }

private:
    bool scanProgram(const QString &root, const QString &program, QString *path, QList<ArchiveEntry> *files);
    bool merge(const QList<ArchiveEntry> &files);
    bool fail(const QString &message);

    QString m_installer;
    QString m_updater;
    QString m_uninstaller;
    QList<ArchiveEntry> m_installerFiles;
    QList<ArchiveEntry> m_releaseFiles;
    QString m_error;
};
