/*
 * Takes an installed client off the machine in steps that the window and the unattended run share.
 * A Product, filled from a loaded profile by productOf, fixes every name and folder. InstallFolder
 * turns installDir and productKey into the version and product folders, and an empty result makes
 * each step that needs a folder do nothing. run calls the steps in order and collects the Leftover
 * entries they return, which describe and incompleteHeading turn into text. The product folder
 * itself is not removed here: callers hand leftoverFolder() to a removal after the exit.
 */
#include "removal.h"

#include "basewidget.h"
#include "installfolder.h"
#include "installrecord.h"
#include "pathrules.h"
#include "platform/filemodes.h"
#include "platform/links.h"
#include "platform/processes.h"
#include "shortcuts.h"
#include "treeremoval.h"
#include "xfunc.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

Removal::Removal(const Product &product)
    : product(product)
{
}

// Mixes class-wide values of BaseWidget (exe, chinese, third, productKey) with this profile's
// display name and install folder.
Removal::Product Removal::productOf(const BaseWidget &profile)
{
    Product p;
    p.exe = BaseWidget::exe;
    p.name = profile.displayName();
    p.chinese = BaseWidget::chinese;
    p.third = BaseWidget::third;
    p.installDir = profile.installFolder();
    p.productKey = BaseWidget::productKey();
    return p;
}

QList<Removal::Leftover> Removal::run(bool known, const std::function<void(int)> &progress,
                                      const std::function<void(const QString &)> &step) const
{
    // Reports a step only when a callback was given; the window passes none.
    const auto done = [&step](const char *text) {
        if (step)
            step(QLatin1String(text));
    };
    QList<Leftover> leftovers;
    // The progress callback is called unconditionally and must not be empty; with known false it
    // still receives every value, in the same order.
    progress(10);
    if (known) {
        leftovers += endClient();
        done("ended the client");
    }
    progress(60);
    if (known) {
        removeShortcuts();
        done("removed the shortcuts");
    }
    progress(40);
    if (known) {
        leftovers += removeInstallation();
        done("removed the installation folder");
        leftovers += removeRecord();
        done("removed the installation record");
    }
    progress(70);
    if (known) {
        removePlugins();
        done("removed the 3ds Max and SketchUp plug-ins");
    }
    progress(100);
    return leftovers;
}

QString Removal::incompleteHeading(bool chinese)
{
    return chinese ? QStringLiteral("卸载未完成，以下内容未能删除：") : QStringLiteral("The uninstallation is incomplete. Not removed:");
}

// Example: a Process leftover in English reads "process: <what>" and then, on a second line,
// "reason: <why>"; the silent run later joins those two lines with a space.
QString Removal::describe(const Leftover &leftover, bool chinese)
{
    QString kind;
    switch (leftover.kind) {
    case Leftover::Process:
        kind = chinese ? QStringLiteral("进程") : QStringLiteral("process");
        break;
    case Leftover::UninstallEntry:
        kind = chinese ? QStringLiteral("卸载信息") : QStringLiteral("uninstall entry");
        break;
    case Leftover::AutoRunValue:
        kind = chinese ? QStringLiteral("开机启动项") : QStringLiteral("autostart value");
        break;
    case Leftover::UserSettings:
        kind = chinese ? QStringLiteral("用户设置") : QStringLiteral("user settings");
        break;
    case Leftover::File:
        kind = chinese ? QStringLiteral("文件") : QStringLiteral("file");
        break;
    }
    return (chinese ? QStringLiteral("%1：%2\n原因：%3") : QStringLiteral("%1: %2\nreason: %3"))
        .arg(kind, leftover.what, leftover.why);
}

QList<Removal::Leftover> Removal::endClient() const
{
    // A recorded name with a path in it names no image of ours. A program of the
    // same name that runs from elsewhere belongs to someone else; without a known
    // folder there is no telling, and nothing is ended.
    const QString folder = leftoverFolder();
    // Three things must hold before anything is ended: a known product folder, a bare image name,
    // and a running process of that name inside that folder.
    if (folder.isEmpty() || !PathRules::isPlainName(product.exe) || !BaseWidget::processExists(product.exe, folder))
        return {};
    BaseWidget::killProcess(product.exe, folder);
    // Checks again after the kill; only a process that survives it is reported, named with its
    // native folder.
    if (!BaseWidget::processExists(product.exe, folder))
        return {};
    return {{Leftover::Process, QStringLiteral("%1 (%2)").arg(product.exe, QDir::toNativeSeparators(folder)),
             QStringLiteral("it still runs after it was ended")}};
}

namespace {

// True when no folder from base down to path (both included) is a link,
// so a removal inside it stays where it was pointed.
bool noLinkBetween(const QString &base, const QString &path)
{
    // Example: base "/a" and path "/a/b/c" check /a/b/c, /a/b and /a, returning true at /a unless
    // one of them is a link; a path outside base such as "/x" returns false after its first check,
    // as it never reaches base.
    QString current = QDir::cleanPath(path);
    const QString stop = QDir::cleanPath(base);
    while (true) {
        if (Platform::isLink(current))
            return false;
        if (current == stop || !current.startsWith(stop + QLatin1Char('/')))
            return current == stop;
        current = QFileInfo(current).path();
    }
}

// Deletes a file or a link itself; a folder at the path stays.
void removeFile(const QString &path)
{
    // A link is removed as itself before the file test, since QFileInfo would follow it to its
    // target.
    if (Platform::isLink(path)) {
        qDebug() << "remove" << QDir::toNativeSeparators(path) << Platform::removeLink(path);
        return;
    }
    // Folders and missing paths are left alone.
    if (!QFileInfo(path).isFile())
        return;
    Platform::makeRemovable(path);
    qDebug() << "remove" << QDir::toNativeSeparators(path) << QFile::remove(path);
}

// The first entry that the removal left in dir, and why: one more attempt on it
// yields the system's reason. What the running program holds (itself and its
// libraries, on Windows) and hidden entries are passed over, as the removal
// after the exit takes them; a folder that still holds something is reported by
// its content.
QList<Removal::Leftover> firstLeft(const QString &dir)
{
    // A missing folder, or one that is itself a link, yields no leftover.
    if (!QFileInfo::exists(dir) || Platform::isLink(dir))
        return {};
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QStringList entries = TreeRemoval::entriesBelow(dir); // each folder after its content
    QStringList folders;
    for (const QString &path : entries) {
        const QFileInfo info(path);
        const bool link = Platform::isLink(path);
        // Folders are only collected here and removed after the files, in the order entriesBelow
        // gives, so each comes after its content.
        if (info.isDir() && !link) {
            folders.append(path);
            continue;
        }
        if (link) {
            if (!Platform::removeLink(path))
                return {{Removal::Leftover::File, QDir::toNativeSeparators(path), QStringLiteral("the link cannot be removed")}};
            continue;
        }
        // Skipped files stay in place, so their folder is not empty and is neither removed nor
        // reported below.
        if (info.canonicalFilePath() == self || Platform::heldBySelf(path))
            continue;
        QFile file(path);
        // Only the first failure is returned; the entries after it are not tried.
        if (!file.remove())
            return {{Removal::Leftover::File, QDir::toNativeSeparators(path), file.errorString()}};
    }
    // dir comes last, after every folder beneath it.
    folders.append(dir);
    const QDir::Filters anything = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden;
    for (const QString &folder : qAsConst(folders)) {
        if (QDir(folder).entryList(anything).isEmpty() && !QDir().rmdir(folder))
            return {{Removal::Leftover::File, QDir::toNativeSeparators(folder),
                     QStringLiteral("the empty folder cannot be removed")}};
    }
    return {};
}

} // namespace

void Removal::removeShortcuts() const
{
    Shortcuts(product.name, product.chinese).remove();
}

QString Removal::versionFolder() const
{
    return InstallFolder(product.installDir, product.productKey).versionFolder();
}

bool Removal::isKnownInstallation() const
{
    return !versionFolder().isEmpty();
}

QList<Removal::Leftover> Removal::removeInstallation() const
{
    const QString dir = versionFolder();
    // An empty version folder means the installation is unknown, and nothing is touched.
    if (dir.isEmpty()) {
        qDebug() << "no installation folder to remove:" << product.installDir;
        return {};
    }
    qDebug() << "remove" << QDir::toNativeSeparators(dir);
    // The tree is removed first; firstLeft then retries what is left, only to obtain a reason for
    // the first remaining entry.
    XFunc::removePath(dir);
    return firstLeft(dir);
}

QList<Removal::Leftover> Removal::removeRecord() const
{
    InstallRecord record(product.productKey);
    // An empty or composite name would take other autostart values with it.
    if (record.remove(PathRules::isPlainName(product.exe) ? product.exe : QString()))
        return {};
    qDebug() << "installation record:" << record.errorString();
    QList<Leftover> left;
    // Each part the record could not remove becomes one leftover; a part that is neither the
    // autostart value nor the user settings counts as the uninstall entry.
    const QList<InstallRecord::Leftover> parts = record.leftovers();
    for (const InstallRecord::Leftover &part : parts) {
        Leftover::Kind kind = Leftover::UninstallEntry;
        if (part.part == InstallRecord::Part::AutoRunValue)
            kind = Leftover::AutoRunValue;
        else if (part.part == InstallRecord::Part::UserSettings)
            kind = Leftover::UserSettings;
        left.append({kind, part.key, part.reason});
    }
    return left;
}

void Removal::removePlugins() const
{
    // The edition tag is compared exactly; any other tag, including an empty one, goes on to the
    // plug-ins.
    if (product.third == QLatin1String("Pintorel"))
        return;

    // 3ds Max 2010 to 2012 load the older script name.
    static const QRegularExpression oldMax(QStringLiteral("201[0-2]"));
    const QStringList maxFolders = BaseWidget::allMaxPath();
    for (const QString &folder : maxFolders) {
        // The year is searched for anywhere in the folder path, not only in its last part.
        const bool old = oldMax.match(folder).hasMatch();
        removeFile(folder + (old ? QStringLiteral("/o_zorvaneMenu.ms") : QStringLiteral("/zorvaneMenu.ms")));
    }

    // The per-user application data folder as the shell records it in the registry, turned into
    // forward slashes for the checks below.
    const QString appData = QDir::fromNativeSeparators(
        XFunc::getValue(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
                        QStringLiteral("AppData"))
            .toString());
    if (appData.isEmpty() || !QDir::isAbsolutePath(appData))
        return; // never a "/SketchUp" at the root
    const QString sketchUp = QDir::cleanPath(appData) + QStringLiteral("/SketchUp");
    // Only real folders directly under it count as versions; links are skipped.
    const QStringList versions =
        QDir(sketchUp).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    QStringList plugins;
    for (const QString &version : versions)
        plugins << sketchUp + QLatin1Char('/') + version + QStringLiteral("/SketchUp/Plugins");
    for (const QString &folder : qAsConst(plugins)) {
        // A link anywhere from the base down to the plug-in folder skips that version, so no
        // removal leaves the base.
        if (!noLinkBetween(sketchUp, folder))
            continue;
        XFunc::removePath(folder + QStringLiteral("/Zorvane_UI.rb"));
        XFunc::removePath(folder + QStringLiteral("/Zorvane_UI"));
    }
}

QString Removal::leftoverFolder() const
{
    // Computed anew on each call, like versionFolder; empty when InstallFolder rejects the
    // recorded folder.
    return InstallFolder(product.installDir, product.productKey).productFolder();
}

