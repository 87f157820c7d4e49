/*
 * Walks a client build folder depth first and turns it into a list of archive entries, checking
 * every name on the way. scan() and scanFiles() reset the state and set the client name and
 * reserved names that scanFolder() reads. They then start the recursion at the cleaned absolute
 * root with an empty relative path. scanFolder() calls itself for each subfolder with that
 * folder's relative path and stops the whole walk at the first problem. Every failure goes through
 * fail(), which keeps the message for errorString() and returns false, so each check is a single
 * return; entries collected before a failure stay in the list.
 */
#include "clienttree.h"

#include "namerules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

QString ClientTree::shippedClient()
{
    return QStringLiteral("ZorvaneTK.exe");
}

bool ClientTree::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool ClientTree::scan(const QString &root, const QString &clientExe, const QStringList &reserved)
{
    // Cleared first, so a second scan on the same object starts empty; scanFolder() reads
    // m_clientExe and m_reserved.
    m_entries.clear();
    m_clientExe = clientExe;
    m_reserved = reserved;
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir())
        return fail(QStringLiteral("%1: no such folder").arg(QDir::toNativeSeparators(root)));
    const QString problem = NameRules::problem(clientExe);
    if (!problem.isEmpty())
        return fail(QStringLiteral("client executable \"%1\" %2").arg(clientExe, problem));
    const QFileInfo client(root + QLatin1Char('/') + clientExe);
    if (!client.isFile() || client.isSymLink())
        return fail(QStringLiteral("%1: the client executable is missing").arg(QDir::toNativeSeparators(client.filePath())));
    // The client and a file already carrying the shipped name would both enter the archive under
    // the shipped name, and one would overwrite the other.
    if (clientExe != shippedClient() && QFileInfo::exists(root + QLatin1Char('/') + shippedClient()))
        return fail(QStringLiteral("%1: the folder holds %2 besides the client %3, and the archive has room for one")
                        .arg(QDir::toNativeSeparators(root), shippedClient(), clientExe));
    return scanFolder(QDir::cleanPath(rootInfo.absoluteFilePath()), QString());
}

bool ClientTree::scanFiles(const QString &root)
{
    m_entries.clear();
    // An empty client name matches no file name, so no file is treated as the client or renamed.
    m_clientExe.clear();
    m_reserved.clear();
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir())
        return fail(QStringLiteral("%1: no such folder").arg(QDir::toNativeSeparators(root)));
    return scanFolder(QDir::cleanPath(rootInfo.absoluteFilePath()), QString());
}

bool ClientTree::scanFolder(const QString &root, const QString &relative)
{
    const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    QDir dir(folder);
    const QFileInfoList children =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (!dir.isReadable())
        return fail(QStringLiteral("%1: cannot read the folder").arg(QDir::toNativeSeparators(folder)));

    // Windows folds case: two names that differ only there would overwrite each other.
    QHash<QString, QString> folded;
    // Case clashes are checked among siblings only, so the same name in two different folders is
    // allowed.
    for (const QFileInfo &child : children) {
        const QString name = child.fileName();
        const QString path = QDir::toNativeSeparators(child.filePath());
        const QString problem = NameRules::problem(name);
        if (!problem.isEmpty())
            return fail(QStringLiteral("%1: the name %2").arg(path, problem));
        // Readme.txt and README.TXT fold to the same key; the first spelling seen is kept for the
        // message.
        const QString key = name.toCaseFolded();
        if (folded.contains(key))
            return fail(QStringLiteral("%1: the name differs from %2 only in case, and Windows would keep one of them")
                            .arg(path, folded.value(key)));
        folded.insert(key, name);
        if (child.isSymLink())
            return fail(QStringLiteral("%1: a symbolic link; publish takes plain files and folders only, "
                                       "a link could lead outside the client folder")
                            .arg(path));

        // Archive names use '/' at every depth: relative "data" and name "a.dll" give
        // "data/a.dll".
        const QString entryName = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        // Reserved names are compared without case and only at the top level, so a deeper file may
        // have the same name.
        if (relative.isEmpty() && m_reserved.contains(name, Qt::CaseInsensitive))
            return fail(QStringLiteral("%1: publish adds its own %2 to the client; remove this one").arg(path, name));
        if (child.isDir()) {
            // A folder becomes its own entry with a trailing '/' and no size, placed ahead of
            // everything inside it; its contents are then walked with its archive name as the new
            // relative path.
            m_entries.append({entryName + QLatin1Char('/'), {}, {}, 0, false});
            if (!scanFolder(root, entryName))
                return false;
            continue;
        }
        if (!child.isFile())
            return fail(QStringLiteral("%1: not a plain file").arg(path));
        // Opened only to prove the file readable; the entry records its path and size, and the
        // file closes when it leaves scope.
        QFile file(child.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1: cannot read the file: %2").arg(path, file.errorString()));
        // Only the top-level file whose name equals the client name exactly, case included, counts
        // as the client; it is always marked executable and enters the archive as shippedClient().
        const bool isClient = relative.isEmpty() && name == m_clientExe;
        const bool executable = isClient || (child.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        m_entries.append({isClient ? shippedClient() : entryName, child.filePath(), {}, file.size(), executable});
    }
    return true;
}
