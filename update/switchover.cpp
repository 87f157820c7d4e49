#include "switchover.h"

#include "basewidget.h"
#include "clientbranding.h"
#include "installfolder.h"
#include "installrecord.h"
#include "shortcuts.h"
#include "updatework.h"
#include "versionfolder.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

SwitchOver::SwitchOver(const QString &newDir, const QString &version, const QString &name)
    : newDir(newDir)
    , version(version)
    , name(name)
{
}

QString SwitchOver::prepareFolder(const QString &installDir, const QString &version)
{
    installPath = QDir::toNativeSeparators(installDir);
    // A killed update to this version left a folder with what it verified: it is
    // gone on with. Anything else a killed installation or update left goes; the
    // new folder stays marked until the record names it. The installed folder is
    // kept by its canonical name too, which is how the product folder lists it.
    const InstallRecord record(BaseWidget::productKey());
    const QStringList recorded = {installDir, record.installDir(), record.settingsInstallDir()};
    const QString fresh = VersionFolder::sibling(installDir, version, QDateTime::currentDateTime());
    const QString product = QFileInfo(QDir::fromNativeSeparators(fresh)).absolutePath();
    const QString earlier = VersionFolder::resumable(product, version, recorded);
    const QString newDir = QDir::toNativeSeparators(earlier.isEmpty() ? fresh : earlier);
    if (!earlier.isEmpty())
        qDebug() << "going on with an unfinished update:" << newDir;
    VersionFolder::removeAbandoned(product, recorded, newDir);
    VersionFolder::markIncomplete(newDir);
    newInstallPath = newDir;
    return newDir;
}

void SwitchOver::discardUnfinished(const QString &newDir)
{
    const InstallRecord record(BaseWidget::productKey());
    VersionFolder::removeIncomplete(newDir, {record.installDir(), record.settingsInstallDir()});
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

    // The folder that holds the old and the new version.
    QString why;
    if (!InstallFolder(newDir, BaseWidget::productKey()).openProductFolder(&why))
        qDebug() << "permissions left as they are:" << why;
    return Done;
}
