#pragma once
// The client build folder as archive entries: every folder and plain file below
// it, in a fixed order, each name checked against NameRules.

#include "archivebuilder.h"

#include <QList>
#include <QString>
#include <QStringList>

class ClientTree
{
public:
    // The executable that files.zip carries as "ZorvaneTK.exe".
    static QString shippedClient();

    // Reads root. clientExe is the client's name in root; it enters the archive as
    // shippedClient(). reserved are top-level names that publish adds itself.
    // False, with errorString() naming the path, for a missing client, a name that
    // would escape or that Windows or the updater cannot carry, two names that only
    // differ in case, a symbolic link, a special file or an unreadable file.
    bool scan(const QString &root, const QString &clientExe, const QStringList &reserved);
    // Reads every folder and file below root with the same checks, without a
    // client and with nothing reserved.
    bool scanFiles(const QString &root);

    QList<ArchiveEntry> entries() const { return m_entries; }
    QString errorString() const { return m_error; }

private:
    bool scanFolder(const QString &root, const QString &relative);
    bool fail(const QString &message);

    QList<ArchiveEntry> m_entries;
    QString m_error;
    QString m_clientExe;
    QStringList m_reserved;
};
