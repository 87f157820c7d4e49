#include "switchover.h"

#include "basewidget.h"
#include "clientbranding.h"
#include "installfolder.h"
#include "installrecord.h"
#include "platform/programs.h"
#include "shortcuts.h"
#include "versionfolder.h"

#include <QDebug>
#include <QDir>

SwitchOver::SwitchOver(const QString &newDir, const QString &version, const QString &name)
    : newDir(newDir)
    , version(version)
    , name(name)
{
}

QString SwitchOver::iconResource(const QString &third)
{
    return QStringLiteral(":/ZV-%1.ico").arg(QString(third).remove(QStringLiteral("Render")));
}

SwitchOver::Result SwitchOver::apply()
{
    const QString exe = BaseWidget::exe;
    const QString third = BaseWidget::third;
    InstallRecord record(BaseWidget::productKey());

    // A retry lands in the same new folder, where the earlier run already renamed
    // the client. Nothing has registered that folder yet, so its client may go.
    const bool unregistered = QDir::cleanPath(QDir::fromNativeSeparators(record.installDir()))
                              != QDir::cleanPath(QDir::fromNativeSeparators(newDir));
    if (!ClientBranding::renameClient(newDir, exe, unregistered, &error))
        return RenameFailed;
    const QString clientExe = InstallRecord::clientPath(newDir, exe);

    if (!third.isEmpty()
        && !ClientBranding::applyIcon(newDir, exe, iconResource(third), BaseWidget::IconOrder::ReverseFileOrder)) {
        error = QStringLiteral("the icon of %1 cannot be changed").arg(QDir::toNativeSeparators(clientExe));
        qDebug() << error;
        return IconFailed;
    }

    if (!record.switchTo(newDir, version, exe)) {
        error = record.errorString();
        return RecordFailed;
    }
    VersionFolder::markComplete(newDir);

    Shortcuts(name, BaseWidget::chinese).switchTo(clientExe, InstallRecord::uninstallerPath(newDir));

    // The folder that holds the old and the new version, and only once the folder
    // rule accepts it: the step changes every file below the folder it is given.
    const InstallFolder folder(newDir, BaseWidget::productKey());
    if (folder.isValid())
        Platform::openPermissions(folder.productFolder());
    else
        qDebug() << "permissions left as they are:" << folder.errorString();
    return Done;
}
