// The one forced tree removal behind veryDel and removePath: links are removed as
// links, whatever they point at stays as it was, and the climb over emptied
// parents stops at the user's own folders.

#include "sandbox.h"
#include "treeremoval.h"
#include "treesnapshot.h"

#include <QDirIterator>
#include <QtTest>

// Each fixture builds one shape of "data/tree" in remove(); the last one leaves the tree in place.
enum class Fixture { LinkToDecoyFile, LinkToDecoyFolder, ReadOnlyFile, DanglingLink, PathLinksToFolder,
                     PathLinksToFile, HiddenFile };
// Needed so both enums can be Qt Test data columns.
Q_DECLARE_METATYPE(Fixture)
Q_DECLARE_METATYPE(TreeRemoval::Mode)

class tst_TreeRemoval : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void remove_data();
    void remove();
    void climbStopsAtProtectedFolders_data();
    void climbStopsAtProtectedFolders();
    void removeEmptyParents_data();
    void removeEmptyParents();
    void climbKeepsLinkedParents_data();
    void climbKeepsLinkedParents();
    void protectedFolderIsNeverTheTree_data();
    void protectedFolderIsNeverTheTree();

private:
    // Every entry below folder, links not followed, relative and sorted.
    QStringList entriesBelow(const QString &folder) const;

    QScopedPointer<Sandbox> sandbox;
};

void tst_TreeRemoval::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_TreeRemoval::cleanup()
{
    sandbox.reset();
}

QStringList tst_TreeRemoval::entriesBelow(const QString &folder) const
{
    QStringList entries;
    // Hidden and System widen the listing to dot files and special entries. Without FollowSymlinks
    // a link is listed but never entered, so a decoy behind it cannot appear.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    // Relative, sorted names make the result independent of the iterator's order.
    entries.sort();
    return entries;
}

void tst_TreeRemoval::remove_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<TreeRemoval::Mode>("mode");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QStringList>("left"); // below "data", which also holds a neighbour

    // What is left below "data" once the tree is gone.
    const QStringList neighbour{QStringLiteral("neighbour")};
    // Only "other" goes; "keep" holds a hidden file, so it and "tree" stay.
    const QStringList hidden{"neighbour", "tree", "tree/keep", "tree/keep/.hidden"};
    const struct
    {
        const char *name;
        TreeRemoval::Mode mode;
    } modes[] = {{"veryDel", TreeRemoval::Logged}, {"removePath", TreeRemoval::Silent}};
    for (const auto &m : modes) {
        // Row names join the case and the mode, for example "dangling link, removePath".
        auto row = [&m](const char *name) -> QTestData & { return QTest::addRow("%s, %s", name, m.name); };
        row("link to a decoy file") << Fixture::LinkToDecoyFile << m.mode << true << neighbour;
        row("link to a decoy folder") << Fixture::LinkToDecoyFolder << m.mode << true << neighbour;
        row("read-only file") << Fixture::ReadOnlyFile << m.mode << true << neighbour;
        row("dangling link") << Fixture::DanglingLink << m.mode << true << neighbour;
        row("path links to a folder") << Fixture::PathLinksToFolder << m.mode << true << neighbour;
        row("path links to a file") << Fixture::PathLinksToFile << m.mode << true << neighbour;
        row("hidden file keeps its folder") << Fixture::HiddenFile << m.mode << false << hidden;
    }
}

void tst_TreeRemoval::remove()
{
    QFETCH(Fixture, fixture);
    QFETCH(TreeRemoval::Mode, mode);
    QFETCH(bool, removed);
    QFETCH(QStringList, left);

    // Decoys outside the tree, with modes and contents a followed link would change.
    const QString decoyFile = sandbox->writeFile(QStringLiteral("decoy/x"), "decoy");
    // Group and other read bits that a followed chmod or deletion would change.
    QVERIFY(QFile::setPermissions(decoyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                 | QFile::ReadOther));
    // The decoy folder is the parent of decoy/folder/a.
    const QString decoyFolder = QFileInfo(sandbox->writeFile(QStringLiteral("decoy/folder/a"), "a")).absolutePath();
    // A read-only file inside the decoy folder; forcing its removal through a followed link would
    // show in the snapshot.
    const QString readOnlyDecoy = sandbox->writeFile(QStringLiteral("decoy/folder/ro"), "ro");
    QVERIFY(QFile::setPermissions(readOnlyDecoy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    sandbox->writeFile(QStringLiteral("data/neighbour"), "n");
    // Not created yet: each fixture makes the tree, or a link in its place, itself.
    const QString tree = sandbox->path(QStringLiteral("data/tree"));
    switch (fixture) {
    case Fixture::LinkToDecoyFile:
        sandbox->writeFile(QStringLiteral("data/tree/a/file"), "f");
        // A link inside the tree that names the decoy file outside it.
        QVERIFY(QFile::link(decoyFile, tree + QStringLiteral("/a/link")));
        break;
    case Fixture::LinkToDecoyFolder:
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
        QVERIFY(QFile::link(decoyFolder, tree + QStringLiteral("/sub/linked")));
        break;
    case Fixture::ReadOnlyFile: {
        const QString file = sandbox->writeFile(QStringLiteral("data/tree/d/ro"), "r");
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner));
        break;
    }
    case Fixture::DanglingLink:
        QVERIFY(QDir().mkpath(tree));
        QVERIFY(QFile::link(sandbox->path(QStringLiteral("nothing")), tree + QStringLiteral("/dangling")));
        break;
    case Fixture::PathLinksToFolder:
        // Here the tree path itself is a link: only the link may go, and the decoy folder must
        // stay intact.
        QVERIFY(QFile::link(decoyFolder, tree));
        break;
    case Fixture::PathLinksToFile:
        QVERIFY(QFile::link(decoyFile, tree));
        break;
    case Fixture::HiddenFile:
        sandbox->writeFile(QStringLiteral("data/tree/keep/.hidden"), "h");
        sandbox->writeFile(QStringLiteral("data/tree/other/file"), "f");
        break;
    }
    // Taken after every fixture is built, so any change the removal makes through a link shows as
    // a difference.
    const QStringList decoy = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));

    // remove reports whether the tree went; the hidden-file rows expect false.
    QCOMPARE(TreeRemoval::remove(tree, mode), removed);
    QCOMPARE(entriesBelow(sandbox->path(QStringLiteral("data"))), left);
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoy);
}

void tst_TreeRemoval::climbStopsAtProtectedFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<TreeRemoval::Mode>("mode");

    QTest::newRow("home, veryDel") << "home" << TreeRemoval::Logged;
    QTest::newRow("home, removePath") << "home" << TreeRemoval::Silent;
    QTest::newRow("desktop, veryDel") << "home/Desktop" << TreeRemoval::Logged;
    QTest::newRow("desktop, removePath") << "home/Desktop" << TreeRemoval::Silent;
}

void tst_TreeRemoval::climbStopsAtProtectedFolders()
{
    QFETCH(QString, folder);
    QFETCH(TreeRemoval::Mode, mode);

    // The protected folder holds nothing else, so only the rule keeps it.
    QVERIFY(QDir(sandbox->path(QStringLiteral("home"))).removeRecursively());
    const QString file = sandbox->writeFile(folder + QStringLiteral("/Zorvane/sub/deep/file"), "f");
    // writeFile gives an empty path when it fails.
    QVERIFY(!file.isEmpty());

    // Removes Zorvane and its chain below; the climb then reaches the protected folder.
    QVERIFY(TreeRemoval::remove(sandbox->path(folder + QStringLiteral("/Zorvane")), mode));
    QVERIFY(QFileInfo(sandbox->path(folder)).isDir());
    // The protected folder stays, but empty.
    QCOMPARE(entriesBelow(sandbox->path(folder)), QStringList());
}

void tst_TreeRemoval::removeEmptyParents_data()
{
    QTest::addColumn<QString>("start"); // below the desktop
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QStringList>("left");

    // bin, 3.2 and Zorvane are all empty, so each goes and the climb stops at the desktop.
    QTest::newRow("empty chain: up to the desktop") << "Zorvane/3.2/bin" << true << QStringList();
    // The folder holds a file: nothing is removed and the call returns false.
    QTest::newRow("folder with a file: stays") << "Zorvane/full" << false
                                               << QStringList{"Zorvane", "Zorvane/full", "Zorvane/full/file"};
    // The link goes without its target being touched, and Zorvane, then empty, goes with it.
    QTest::newRow("link to a decoy folder: only the link") << "Zorvane/linked" << true << QStringList();
}

void tst_TreeRemoval::removeEmptyParents()
{
    QFETCH(QString, start);
    QFETCH(bool, removed);
    QFETCH(QStringList, left);

    const QString desktop = sandbox->path(QStringLiteral("home/Desktop"));
    const QString path = desktop + QLatin1Char('/') + start;
    const QString decoyFolder = QFileInfo(sandbox->writeFile(QStringLiteral("decoy/folder/a"), "a")).absolutePath();
    const QStringList decoy = TreeSnapshot::take(decoyFolder);
    // The row's last path element picks what is built at the path.
    if (start.endsWith(QLatin1String("linked"))) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::link(decoyFolder, path));
    } else if (start.endsWith(QLatin1String("full"))) {
        sandbox->writeFile(path + QStringLiteral("/file"), "f");
    } else {
        QVERIFY(QDir().mkpath(path));
    }

    QCOMPARE(TreeRemoval::removeEmptyParents(path), removed);
    QVERIFY(QFileInfo(desktop).isDir());
    QCOMPARE(entriesBelow(desktop), left);
    // The decoy folder must read as before, though a link to it was removed.
    QCOMPARE(TreeSnapshot::take(decoyFolder), decoy);
}

void tst_TreeRemoval::climbKeepsLinkedParents_data()
{
    QTest::addColumn<int>("caller"); // a TreeRemoval::Mode, or -1 for removeEmptyParents
    QTest::newRow("veryDel") << int(TreeRemoval::Logged);
    QTest::newRow("removePath") << int(TreeRemoval::Silent);
    QTest::newRow("removeEmptyParents") << -1;
}

void tst_TreeRemoval::climbKeepsLinkedParents()
{
    QFETCH(int, caller);

    // "apps" is the user's link to a folder that also holds other programs; only
    // the emptied folder below it may go.
    sandbox->writeFile(QStringLiteral("disk/apps/Other/other.exe"), "another program");
    QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("disk/apps/Zorvane/3.2"))));
    // remove gets a tree that holds a file; removeEmptyParents gets an empty folder, as it removes
    // only those.
    if (caller != -1)
        sandbox->writeFile(QStringLiteral("disk/apps/Zorvane/3.2/client.exe"), "client");
    QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("opt"))));
    // opt/apps is a link, so the path below walks through it into disk/apps.
    QVERIFY(QFile::link(sandbox->path(QStringLiteral("disk/apps")), sandbox->path(QStringLiteral("opt/apps"))));

    const QString path = sandbox->path(QStringLiteral("opt/apps/Zorvane/3.2"));
    const bool removed = caller == -1 ? TreeRemoval::removeEmptyParents(path)
                                      : TreeRemoval::remove(path, TreeRemoval::Mode(caller));
    QVERIFY(removed);
    // The link still exists and still names disk/apps.
    QCOMPARE(QFile::symLinkTarget(sandbox->path(QStringLiteral("opt/apps"))), sandbox->path(QStringLiteral("disk/apps")));
    // Zorvane and its version folder are gone from disk/apps; Other and its program stay.
    QCOMPARE(entriesBelow(sandbox->path(QStringLiteral("disk"))),
             (QStringList{"apps", "apps/Other", "apps/Other/other.exe"}));
}

void tst_TreeRemoval::protectedFolderIsNeverTheTree_data()
{
    QTest::addColumn<QString>("folder"); // below the sandbox
    QTest::addColumn<TreeRemoval::Mode>("mode");

    QTest::newRow("home, veryDel") << "home" << TreeRemoval::Logged;
    // The trailing separator must not hide that the path names home.
    QTest::newRow("home with a trailing separator, removePath") << "home/" << TreeRemoval::Silent;
    QTest::newRow("desktop, veryDel") << "home/Desktop" << TreeRemoval::Logged;
    QTest::newRow("start menu, removePath") << "home/.local/share/applications" << TreeRemoval::Silent;
    QTest::newRow("program files, veryDel") << "sys/opt" << TreeRemoval::Logged;
    // The sandbox's "sys" folder, for the system root.
    QTest::newRow("system root, removePath") << "sys" << TreeRemoval::Silent;
}

void tst_TreeRemoval::protectedFolderIsNeverTheTree()
{
    QFETCH(QString, folder);
    QFETCH(TreeRemoval::Mode, mode);

    // A name or a recorded folder gone wrong must not empty the user's own folders.
    sandbox->writeFile(folder + QStringLiteral("/Zorvane/client.exe"), "client");
    sandbox->writeFile(folder + QStringLiteral("/notes.txt"), "the user's");
    const QStringList before = TreeSnapshot::take(sandbox->path(folder));

    // remove refuses the protected folder and returns false.
    QVERIFY(!TreeRemoval::remove(sandbox->path(folder), mode));
    // Nothing inside changes either, not even the Zorvane subfolder.
    QCOMPARE(TreeSnapshot::take(sandbox->path(folder)), before);
}

QTEST_GUILESS_MAIN(tst_TreeRemoval)
#include "tst_treeremoval.moc"
