/*
 * Derives the Start-menu folder, the two menu links and the desktop link from the display name and
 * language, then creates or removes them. Every public step first checks the name with isUsable.
 * makeLink always goes through removeLink, so only a link, or nothing, standing at a path is ever
 * replaced. switchTo rebuilds the menu only where a real folder already stands.
 */
#include "shortcuts.h"

#include "pathrules.h"
#include "treeremoval.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

Shortcuts::Shortcuts(const QString &name, bool chinese)
    : name(name)
    , chinese(chinese)
{
}

bool Shortcuts::isUsable() const
{
    return PathRules::isPlainName(name);
}

QString Shortcuts::startMenuRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

QString Shortcuts::desktopRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString Shortcuts::menuFolder() const
{
    return startMenuRoot() + QLatin1Char('/') + name;
}

QString Shortcuts::desktopLink() const
{
    return desktopRoot() + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(name);
}

QString Shortcuts::startLink() const
{
    // The title is a fixed prefix in the chosen language followed by the name, so "Foo" in English
    // gives "<menu folder>/start Foo.lnk".
    const QString title = QStringLiteral("%1%2").arg(chinese ? QStringLiteral("启动") : QStringLiteral("start "), name);
    return menuFolder() + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(title);
}

QString Shortcuts::uninstallLink() const
{
    const QString title =
        QStringLiteral("%1%2").arg(chinese ? QStringLiteral("卸载") : QStringLiteral("uninstall "), name);
    return menuFolder() + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(title);
}

bool Shortcuts::removeLink(const QString &path)
{
    const QFileInfo info(path);
    // Qt on Windows calls every name that ends in ".lnk" a link, also where there
    // is nothing; a link that cannot be removed still stands and fails the new one.
    if (info.isSymLink())
        return QFile::remove(path) || !info.exists();
    // Something real stands here, so the false result stops makeLink from overwriting it.
    if (info.exists()) {
        qDebug() << "not a link, left in place:" << QDir::toNativeSeparators(path);
        return false;
    }
    // Nothing at the path counts as already removed.
    return true;
}

bool Shortcuts::makeLink(const QString &target, const QString &path)
{
    // Whatever stands at the path and is not a link is not ours to replace.
    if (!removeLink(path))
        return false;
    if (!QFile::link(target, path)) {
        qDebug() << "cannot create link" << QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}

void Shortcuts::removeOld()
{
    if (!isUsable())
        return;
    const QFileInfo folder(menuFolder());
    // A link at the menu path is removed just like a real folder, while a plain file with that
    // name is only logged.
    if (folder.isSymLink() || folder.isDir())
        TreeRemoval::remove(menuFolder(), TreeRemoval::Logged);
    else if (folder.exists())
        qDebug() << "not a folder, left in place:" << QDir::toNativeSeparators(menuFolder());
    removeLink(desktopLink());
}

bool Shortcuts::createMenu(const QString &clientExe, const QString &uninstallExe)
{
    if (!isUsable())
        return false;
    // On Windows the Start-menu folder always exists; elsewhere it may not yet.
    if (!QDir().mkpath(menuFolder()) || QFileInfo(menuFolder()).isSymLink())
        return false;
    // Both links are attempted before the results are combined, so a failure of the first does not
    // leave the second unmade.
    const bool start = makeLink(clientExe, startLink());
    const bool uninstall = makeLink(uninstallExe, uninstallLink());
    return start && uninstall;
}

bool Shortcuts::createDesktop(const QString &clientExe)
{
    if (!isUsable())
        return false;
    // The mkpath result goes unchecked; a folder that cannot be made shows up as makeLink failing.
    QDir().mkpath(QFileInfo(desktopLink()).absolutePath());
    return makeLink(clientExe, desktopLink());
}

void Shortcuts::switchTo(const QString &clientExe, const QString &uninstallExe)
{
    if (!isUsable())
        return;
    const QFileInfo folder(menuFolder());
    // A missing or linked menu folder is left alone, so an absent menu stays absent; the desktop
    // link is made in either case.
    if (folder.isDir() && !folder.isSymLink()) {
        TreeRemoval::remove(menuFolder(), TreeRemoval::Logged);
        createMenu(clientExe, uninstallExe);
    }
    createDesktop(clientExe);
}

void Shortcuts::remove()
{
    // Uninstalling clears exactly what removeOld clears before an installation.
    removeOld();
}
