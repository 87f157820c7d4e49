// The product's shortcuts: names in both languages, the guard against names that
// would point a removal at the Start-menu or desktop folder itself, and links that
// are replaced or removed without touching whatever they point at.

#include "sandbox.h"
#include "shortcuts.h"
#include "treesnapshot.h"

#include <QtTest>

// Fixture is what linkSafety puts at a shortcut path before the step, Step is the one Shortcuts
// call it makes, and Outcome is what must then be found at that path.
enum class Fixture { FileAtDesktopLink, FolderAtDesktopLink, StaleDesktopLink, FileAtStartLink, StaleStartLink,
                     MenuFolderIsLink };
enum class Step { CreateDesktop, CreateMenu, Remove };
enum class Outcome { Left, Replaced, Gone };
Q_DECLARE_METATYPE(Fixture)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Outcome)

class tst_Shortcuts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void isUsable_data();
    void isUsable();
    void createAndRemove_data();
    void createAndRemove();
    void linkSafety_data();
    void linkSafety();
    void switchTo_data();
    void switchTo();

private:
    // Every path is under the sandbox's home; createAndRemove checks that menuFolder() is
    // applications() plus the product name and that desktopLink() lies in desktop().
    QString home(const QString &relative) const { return sandbox->path(QStringLiteral("home/") + relative); }
    QString applications() const { return home(QStringLiteral(".local/share/applications")); }
    QString desktop() const { return home(QStringLiteral("Desktop")); }

    QScopedPointer<Sandbox> sandbox;
    // Programs written by init under the sandbox's opt folder; the links that are made must point
    // at these paths.
    QString client;
    QString uninstaller;
};

void tst_Shortcuts::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // writeFile returns the written file's path, or an empty string on failure, which the check at
    // the end of init catches.
    client = sandbox->writeFile(QStringLiteral("opt/ZorvaneTK/3.2.0.07045/ZorvaneTK.exe"), "client");
    uninstaller = sandbox->writeFile(QStringLiteral("opt/ZorvaneTK/3.2.0.07045/uninstall.exe"), "uninstaller");
    QVERIFY(!client.isEmpty() && !uninstaller.isEmpty());
}

void tst_Shortcuts::cleanup()
{
    sandbox.reset();
}

void tst_Shortcuts::isUsable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("usable");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("newline") << "Render\nClient" << false;
    // Each U+00E9 takes two UTF-8 bytes: 128 of them make 256 bytes and are refused, while "a"
    // plus 127 make 1 + 254 = 255 and are allowed.
    QTest::newRow("256 UTF-8 bytes") << QString(128, QChar(0xe9)) << false;
    QTest::newRow("255 UTF-8 bytes") << QLatin1Char('a') + QString(127, QChar(0xe9)) << true;
    QTest::newRow("Chinese") << QStringLiteral("渲染客户端") << true;
    QTest::newRow("plain") << "Render Client" << true;
}

void tst_Shortcuts::isUsable()
{
    QFETCH(QString, name);
    QFETCH(bool, usable);

    // The second argument picks Chinese link names, as createAndRemove shows.
    Shortcuts shortcuts(name, true);
    QCOMPARE(shortcuts.isUsable(), usable);
    // Usable names stop here; the rest shows that for an unusable name every call leaves the home
    // tree exactly as it was.
    if (usable)
        return;

    // Nothing is made and nothing goes: not the Start-menu folder, not its parents.
    sandbox->writeFile(applications() + QStringLiteral("/other.desktop"), "other");
    sandbox->writeFile(desktop() + QStringLiteral("/Other.lnk"), "other");
    sandbox->writeFile(home(QStringLiteral(".local/share/keep")), "keep");
    // The home tree is recorded before the calls and compared after them; any file made or removed
    // shows as a difference.
    const QStringList before = TreeSnapshot::take(home(QString()));
    // Both create calls must return false; switchTo, removeOld and remove are judged only by the
    // snapshot.
    QVERIFY(!shortcuts.createMenu(client, uninstaller));
    QVERIFY(!shortcuts.createDesktop(client));
    shortcuts.switchTo(client, uninstaller);
    shortcuts.removeOld();
    shortcuts.remove();
    QCOMPARE(TreeSnapshot::take(home(QString())), before);
}

void tst_Shortcuts::createAndRemove_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("startName");
    QTest::addColumn<QString>("uninstallName");

    QTest::newRow("Chinese") << QStringLiteral("渲染客户端") << true << QStringLiteral("启动渲染客户端.lnk")
                             << QStringLiteral("卸载渲染客户端.lnk");
    QTest::newRow("English") << "Render Client" << false << "start Render Client.lnk" << "uninstall Render Client.lnk";
}

void tst_Shortcuts::createAndRemove()
{
    QFETCH(QString, name);
    QFETCH(bool, chinese);
    QFETCH(QString, startName);
    QFETCH(QString, uninstallName);

    Shortcuts shortcuts(name, chinese);
    // The expected paths are written out by hand, so any change to how Shortcuts names them fails
    // here.
    const QString menu = applications() + QLatin1Char('/') + name;
    const QString desktopLink = desktop() + QLatin1Char('/') + name + QStringLiteral(".lnk");
    QCOMPARE(shortcuts.menuFolder(), menu);
    QCOMPARE(shortcuts.startLink(), menu + QLatin1Char('/') + startName);
    QCOMPARE(shortcuts.uninstallLink(), menu + QLatin1Char('/') + uninstallName);
    QCOMPARE(shortcuts.desktopLink(), desktopLink);

    QVERIFY(shortcuts.createMenu(client, uninstaller));
    QVERIFY(shortcuts.createDesktop(client));
    // Sorted to match QDir's listing, which is in name order; the menu folder must hold the two
    // links and nothing else.
    QStringList links{startName, uninstallName};
    links.sort();
    QCOMPARE(QDir(menu).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), links);
    QCOMPARE(QFile::symLinkTarget(menu + QLatin1Char('/') + startName), client);
    QCOMPARE(QFile::symLinkTarget(menu + QLatin1Char('/') + uninstallName), uninstaller);
    QCOMPARE(QFile::symLinkTarget(desktopLink), client);

    // Made again over themselves, as a second installation does.
    shortcuts.removeOld();
    QVERIFY(shortcuts.createMenu(client, uninstaller));
    QVERIFY(shortcuts.createDesktop(client));

    // Taken while the links exist, so the comparison after remove shows that removing a link
    // leaves the program it pointed at untouched.
    const QStringList installed = TreeSnapshot::take(sandbox->path(QStringLiteral("opt")));
    shortcuts.remove();
    // QFileInfo::exists follows links, so a dangling link would read as absent; isSymLink catches
    // a link that was left behind.
    QVERIFY(!QFileInfo::exists(menu) && !QFileInfo(menu).isSymLink());
    QVERIFY(!QFileInfo(desktopLink).isSymLink());
    // The folders the links lived in stay, and so does what they pointed at.
    QVERIFY(QFileInfo(applications()).isDir());
    QVERIFY(QFileInfo(desktop()).isDir());
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("opt"))), installed);
}

void tst_Shortcuts::linkSafety_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<Step>("step");
    QTest::addColumn<Outcome>("outcome");

    // Left means the subject's snapshot is unchanged and a create call returns false; Replaced
    // means the call returns true and the subject now points at client; Gone means nothing, not
    // even a link, remains at the path.
    QTest::newRow("file at the desktop link: left, no link")
        << Fixture::FileAtDesktopLink << Step::CreateDesktop << Outcome::Left;
    QTest::newRow("folder at the desktop link: left, no link")
        << Fixture::FolderAtDesktopLink << Step::CreateDesktop << Outcome::Left;
    QTest::newRow("folder at the desktop link: removal leaves it")
        << Fixture::FolderAtDesktopLink << Step::Remove << Outcome::Left;
    QTest::newRow("stale desktop link to a decoy: replaced")
        << Fixture::StaleDesktopLink << Step::CreateDesktop << Outcome::Replaced;
    QTest::newRow("stale desktop link to a decoy: removed")
        << Fixture::StaleDesktopLink << Step::Remove << Outcome::Gone;
    QTest::newRow("file at the start link: left") << Fixture::FileAtStartLink << Step::CreateMenu << Outcome::Left;
    QTest::newRow("stale start link to a decoy: replaced")
        << Fixture::StaleStartLink << Step::CreateMenu << Outcome::Replaced;
    // The menu folder is itself a link to the decoy folder: remove must delete only that link and
    // create must put nothing inside it.
    QTest::newRow("menu folder links to a decoy folder: only the link goes")
        << Fixture::MenuFolderIsLink << Step::Remove << Outcome::Gone;
    QTest::newRow("menu folder links to a decoy folder: nothing made in it")
        << Fixture::MenuFolderIsLink << Step::CreateMenu << Outcome::Left;
}

void tst_Shortcuts::linkSafety()
{
    QFETCH(Fixture, fixture);
    QFETCH(Step, step);
    QFETCH(Outcome, outcome);

    // Decoys outside the sandbox's home, with modes that a permission change would spoil.
    const QString decoyFile = sandbox->writeFile(QStringLiteral("decoy/x"), "decoy");
    // decoyFolder is the folder holding a.lnk, so it also holds b once the next line has run.
    const QString decoyFolder = QFileInfo(sandbox->writeFile(QStringLiteral("decoy/menu/a.lnk"), "a")).absolutePath();
    sandbox->writeFile(QStringLiteral("decoy/menu/b"), "b");
    QVERIFY(QFile::setPermissions(decoyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    Shortcuts shortcuts(QStringLiteral("Render Client"), false);
    QString subject;
    // Each fixture sets subject to the path whose state the outcome is checked against.
    switch (fixture) {
    case Fixture::FileAtDesktopLink:
        subject = sandbox->writeFile(shortcuts.desktopLink(), "a user's own file");
        break;
    case Fixture::FolderAtDesktopLink:
        subject = shortcuts.desktopLink();
        sandbox->writeFile(subject + QStringLiteral("/inside"), "a user's own folder");
        break;
    case Fixture::StaleDesktopLink:
        subject = shortcuts.desktopLink();
        // The desktop folder must exist before QFile::link can make the link inside it.
        QVERIFY(QDir().mkpath(desktop()));
        QVERIFY(QFile::link(decoyFile, subject));
        break;
    case Fixture::FileAtStartLink:
        subject = sandbox->writeFile(shortcuts.startLink(), "a user's own file");
        break;
    case Fixture::StaleStartLink:
        subject = shortcuts.startLink();
        QVERIFY(QDir().mkpath(shortcuts.menuFolder()));
        QVERIFY(QFile::link(decoyFile, subject));
        break;
    case Fixture::MenuFolderIsLink:
        subject = shortcuts.menuFolder();
        QVERIFY(QDir().mkpath(applications()));
        QVERIFY(QFile::link(decoyFolder, subject));
        break;
    }
    // Both snapshots are taken after the fixture is in place and before the step, so they record
    // what was there before Shortcuts acted.
    const QStringList decoyBefore = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));
    const QStringList subjectBefore = TreeSnapshot::take(subject);

    switch (step) {
    case Step::CreateDesktop:
        // A create call must report success only in the rows where it is expected to replace a
        // stale link.
        QCOMPARE(shortcuts.createDesktop(client), outcome == Outcome::Replaced);
        break;
    case Step::CreateMenu:
        QCOMPARE(shortcuts.createMenu(client, uninstaller), outcome == Outcome::Replaced);
        break;
    case Step::Remove:
        shortcuts.remove();
        break;
    }

    // In every row the decoy tree must be unchanged, whatever became of the subject.
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoyBefore);
    switch (outcome) {
    case Outcome::Left:
        QCOMPARE(TreeSnapshot::take(subject), subjectBefore);
        break;
    case Outcome::Replaced:
        QCOMPARE(QFile::symLinkTarget(subject), client);
        break;
    case Outcome::Gone:
        // As in createAndRemove, both checks are needed so that a dangling link left behind still
        // fails.
        QVERIFY(!QFileInfo::exists(subject) && !QFileInfo(subject).isSymLink());
        break;
    }
}

void tst_Shortcuts::switchTo_data()
{
    QTest::addColumn<bool>("menuFolder");
    QTest::newRow("menu folder present: fresh links") << true;
    QTest::newRow("no menu folder: desktop link only") << false;
}

void tst_Shortcuts::switchTo()
{
    QFETCH(bool, menuFolder);

    Shortcuts shortcuts(QStringLiteral("渲染客户端"), true);
    // An older installation's programs in a sibling version folder, which the existing links point
    // at before switchTo.
    const QString oldClient = sandbox->writeFile(QStringLiteral("opt/ZorvaneTK/3.1.0.00001/ZorvaneTK.exe"), "old");
    const QString oldUninstaller = sandbox->writeFile(QStringLiteral("opt/ZorvaneTK/3.1.0.00001/uninstall.exe"), "old");
    QVERIFY(shortcuts.createMenu(oldClient, oldUninstaller));
    QVERIFY(shortcuts.createDesktop(oldClient));
    // A stray entry in the menu folder; when the folder is kept, the listing checked after
    // switchTo must hold only the two fresh links.
    sandbox->writeFile(shortcuts.menuFolder() + QStringLiteral("/left over.lnk"), "stale");
    // Without the menu folder, switchTo must still repoint the desktop link but must not create
    // the menu folder again.
    if (!menuFolder)
        QVERIFY(QDir(shortcuts.menuFolder()).removeRecursively());
    // Recorded so the final comparison shows that switchTo leaves the older programs untouched.
    const QStringList oldFolder = TreeSnapshot::take(sandbox->path(QStringLiteral("opt/ZorvaneTK/3.1.0.00001")));

    shortcuts.switchTo(client, uninstaller);

    QCOMPARE(QFile::symLinkTarget(shortcuts.desktopLink()), client);
    if (menuFolder) {
        // The expected names appear in QDir's name order, the uninstall link first.
        QCOMPARE(QDir(shortcuts.menuFolder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("卸载渲染客户端.lnk"), QStringLiteral("启动渲染客户端.lnk")}));
        QCOMPARE(QFile::symLinkTarget(shortcuts.startLink()), client);
        QCOMPARE(QFile::symLinkTarget(shortcuts.uninstallLink()), uninstaller);
    } else {
        QVERIFY(!QFileInfo::exists(shortcuts.menuFolder()));
    }
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("opt/ZorvaneTK/3.1.0.00001"))), oldFolder);
}

QTEST_GUILESS_MAIN(tst_Shortcuts)
#include "tst_shortcuts.moc"
