/*
 * Gives the client in a fresh version folder its edition's file name and, when asked, its icon.
 * renameClient turns the shipped client into the edition's name, with both paths built by
 * InstallRecord::clientPath. It then checks that a real file, not a link, stands under that name
 * and marks it executable. applyIcon makes sure ZV.ico is in the folder and hands it to
 * ExeIcon::replaceIcons.
 */
#include "clientbranding.h"

#include "exeicon.h"
#include "installrecord.h"
#include "pathrules.h"
#include "platform/filemodes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ClientBranding {

QString shippedName()
{
    return QStringLiteral("ZorvaneTK.exe");
}

bool renameClient(const QString &folder, const QString &exe, bool replaceExisting, QString *error)
{
    // Logs the reason and copies it into error when a pointer was given, so each check can end
    // with a single return fail(...).
    auto fail = [error](const QString &why) {
        qDebug() << "client rename:" << why;
        if (error)
            *error = why;
        return false;
    };
    // exe comes from a package or the registry; a separator would move the client out.
    if (!PathRules::isPlainName(exe))
        return fail(QStringLiteral("the client's name \"%1\" is not a plain file name").arg(exe));
    const QString shipped = InstallRecord::clientPath(folder, shippedName());
    const QString client = InstallRecord::clientPath(folder, exe);
    // When exe already is the shipped name both paths match and no rename happens; only the final
    // check below runs.
    if (shipped != client) {
        const QFileInfo target(client);
        // The old client is removed only while the shipped one is still there to replace it, so a
        // retry after a rename that already worked keeps its client. A link under the final name
        // is removed as a link.
        if (replaceExisting && QFileInfo(shipped).isFile() && (target.isFile() || target.isSymLink()))
            QFile::remove(client);
        QFile source(shipped);
        if (!source.rename(client))
            return fail(QStringLiteral("%1 cannot be renamed to %2: %3")
                            .arg(QDir::toNativeSeparators(shipped), QDir::toNativeSeparators(client),
                                 source.errorString()));
    }
    // Checked after the rename, whatever it reported, so a link or folder under the final name
    // fails here instead of being made executable.
    const QFileInfo result(client);
    if (!result.isFile() || result.isSymLink())
        return fail(QStringLiteral("no client program at %1").arg(QDir::toNativeSeparators(client)));
    // Packages carry no file modes; the client must start all the same.
    Platform::makeExecutable(client);
    return true;
}

bool applyIcon(const QString &folder, const QString &exe, const QString &iconSource, BaseWidget::IconOrder order)
{
    if (!PathRules::isPlainName(exe))
        return false;
    const QString icon = folder + QStringLiteral("/ZV.ico");
    // An icon already in the folder is kept. Nothing is copied over a link, even one that leads
    // nowhere, and the next check refuses such a link.
    if (!QFileInfo::exists(icon) && !QFileInfo(icon).isSymLink())
        QFile::copy(iconSource, icon);
    if (QFileInfo(icon).isSymLink())
        return false;
    return ExeIcon::replaceIcons(icon, InstallRecord::clientPath(folder, exe), order);
}

} // namespace ClientBranding
