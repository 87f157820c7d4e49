// The rule for a recorded installation folder that the updater and the uninstaller
// may act on, and the installer's base-folder half of it. Every row is checked on
// the text and the links of a small tree in the sandbox; nothing is changed.

#include "installfolder.h"
#include "sandbox.h"

#include <QtTest>

// Each row builds InstallFolder from recorded text and an edition key, or calls usableForBase,
// against a fresh tree from init.
class tst_InstallFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rule_data();
    void rule();
    void usableForBase_data();
    void usableForBase();

private:
    // "%" at the start stands for the sandbox's root.
    QString resolve(QString text) const;

    QScopedPointer<Sandbox> sandbox;
};

void tst_InstallFolder::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // Two installed versions, a shared folder of other programs, and links: one to
    // the root, one to the shared folder, one that leads nowhere, one to the
    // product folder and one to the home.
    const QString product = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK"));
    QVERIFY(!sandbox->writeFile(product + QStringLiteral("/1.0.0.12345/ZorvaneTK.exe"), "client").isEmpty());
    QVERIFY(!sandbox->writeFile(product + QStringLiteral("/0.9.0.54321/ZorvaneTK.exe"), "older").isEmpty());
    QVERIFY(!sandbox->writeFile(QStringLiteral("usr/bin/other-program"), "theirs").isEmpty());
    QVERIFY(!sandbox->writeFile(QStringLiteral("usr/bin/1.0.0.12345/theirs"), "theirs").isEmpty());
    // The 2.0 version name links to the real root, 3.0 to the shared usr/bin and 4.0 to a path
    // that does not exist.
    QVERIFY(QFile::link(QStringLiteral("/"), product + QStringLiteral("/2.0.0.12345")));
    QVERIFY(QFile::link(sandbox->path(QStringLiteral("usr/bin")), product + QStringLiteral("/3.0.0.12345")));
    QVERIFY(QFile::link(sandbox->path(QStringLiteral("nowhere")), product + QStringLiteral("/4.0.0.12345")));
    QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("links"))));
    // links/ reaches the product folder, the home and the root by other paths.
    QVERIFY(QFile::link(product, sandbox->path(QStringLiteral("links/product"))));
    QVERIFY(QFile::link(QDir::homePath(), sandbox->path(QStringLiteral("links/home"))));
    QVERIFY(QFile::link(QStringLiteral("/"), sandbox->path(QStringLiteral("links/root"))));
}

void tst_InstallFolder::cleanup()
{
    sandbox.reset();
}

QString tst_InstallFolder::resolve(QString text) const
{
    // Only a leading "%" is replaced; elsewhere it stays literal.
    if (text.startsWith(QLatin1Char('%')))
        text.replace(0, 1, sandbox->root());
    return text;
}

void tst_InstallFolder::rule_data()
{
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("programFiles"); // empty: the sandbox's default
    QTest::addColumn<QString>("expected");     // the version folder; empty: refused

    const QString tk = QStringLiteral("ZorvaneTK");
    const QString installed = QStringLiteral("%/opt/Zorvane/ZorvaneTK/1.0.0.12345");
    QTest::newRow("version folder") << installed << tk << "" << installed;
    // Backslashes count as separators.
    QTest::newRow("backslashes") << "%\\opt\\Zorvane\\ZorvaneTK\\1.0.0.12345" << tk << "" << installed;
    QTest::newRow("dots, doubled and trailing separators")
        << "%/opt//Zorvane/./ZorvaneTK/1.0.0.12345/" << tk << "" << installed;
    // ".." cancels the missing version folder, so the result is the installed one.
    QTest::newRow("'..' through a version that is gone")
        << "%/opt/Zorvane/ZorvaneTK/0.8.0.99999/../1.0.0.12345" << tk << "" << installed;
    // The version folder need not exist yet.
    QTest::newRow("not installed yet") << "%/opt/Zorvane/ZorvaneTK/1.1.0.22222" << tk << ""
                                       << "%/opt/Zorvane/ZorvaneTK/1.1.0.22222";
    // The link is resolved, so the result names the real product folder.
    QTest::newRow("product folder reached through a link") << "%/links/product/1.0.0.12345" << tk << "" << installed;
    // Another edition's shape: parent ZorvanePN, version 2.0.12345.
    QTest::newRow("Pintorel") << "%/opt/Pintorel/ZorvanePN/2.0.12345" << "ZorvanePN" << ""
                              << "%/opt/Pintorel/ZorvanePN/2.0.12345";

    // What is not one of our version folders counts as no installation.
    QTest::newRow("link to the root") << "%/opt/Zorvane/ZorvaneTK/2.0.0.12345" << tk << "" << "";
    QTest::newRow("link to a shared folder") << "%/opt/Zorvane/ZorvaneTK/3.0.0.12345" << tk << "" << "";
    QTest::newRow("shared folder") << "%/usr/bin" << tk << "" << "";
    // Named like a version folder, but its parent is not the product folder.
    QTest::newRow("shaped folder in a shared folder") << "%/usr/bin/1.0.0.12345" << tk << "" << "";
    QTest::newRow("the temporary folder") << "/tmp" << tk << "" << "";
    QTest::newRow("root") << "/" << tk << "" << "";
    QTest::newRow("empty: profile beside the program") << "" << tk << "" << "";
    QTest::newRow("relative") << "ZorvaneTK/1.0.0.12345" << tk << "" << "";
    QTest::newRow("link that leads nowhere") << "%/opt/Zorvane/ZorvaneTK/4.0.0.12345" << tk << "" << "";
    QTest::newRow("'..' climbs out of the version folder")
        << "%/opt/Zorvane/ZorvaneTK/1.0.0.12345/../../.." << tk << "" << "";
    // Resolved as the file system does: ".." leaves the root the link led to.
    QTest::newRow("'..' after a link to the root")
        << "%/opt/Zorvane/ZorvaneTK/2.0.0.12345/../ZorvaneTK/1.0.0.12345" << tk << ""
        << "=/ZorvaneTK/1.0.0.12345";
    QTest::newRow("other edition's key") << installed << "ZorvanePN" << "" << "";
    QTest::newRow("parent named otherwise") << "%/apps/ZorvaneTK-2019/1.0.0.12345" << tk << "" << "";
    // Only the stamp length differs from the accepted 12345 row.
    QTest::newRow("four-digit stamp") << "%/opt/Zorvane/ZorvaneTK/1.0.0.1234" << tk << "" << "";
    QTest::newRow("stamp not digits") << "%/opt/Zorvane/ZorvaneTK/1.0.0.abcde" << tk << "" << "";
    QTest::newRow("no version") << "%/opt/Zorvane/ZorvaneTK/.12345" << tk << "" << "";
    QTest::newRow("control character") << "%/opt/Zorvane/ZorvaneTK/1.0\n.12345" << tk << "" << "";
    // The product folder must not be PROGRAMFILES itself.
    QTest::newRow("product folder is program files") << installed << tk << "%/opt/Zorvane/ZorvaneTK" << "";
    // PROGRAMFILES set inside the version folder, so the product folder contains it: refused.
    QTest::newRow("product folder holds program files") << installed << tk << installed + "/pf" << "";
}

void tst_InstallFolder::rule()
{
    QFETCH(QString, recorded);
    QFETCH(QString, key);
    QFETCH(QString, programFiles);
    QFETCH(QString, expected);

    if (!programFiles.isEmpty())
        qputenv("PROGRAMFILES", QFile::encodeName(resolve(programFiles)));
    const InstallFolder folder(resolve(recorded), key);
    // Refused: both folders empty and an error text given.
    if (expected.isEmpty()) {
        QVERIFY2(!folder.isValid(), qPrintable(folder.versionFolder()));
        QVERIFY(folder.versionFolder().isEmpty());
        QVERIFY(folder.productFolder().isEmpty());
        QVERIFY(!folder.errorString().isEmpty());
        return;
    }
    // "=" means the rest is compared as written, not resolved against the sandbox.
    const QString version = expected.startsWith(QLatin1Char('=')) ? expected.mid(1) : resolve(expected);
    QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
    QCOMPARE(folder.versionFolder(), version);
    // The product folder is the version folder's parent.
    QCOMPARE(folder.productFolder(), QFileInfo(version).path());
}

void tst_InstallFolder::usableForBase_data()
{
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("version folder") << "%/opt/Zorvane/ZorvaneTK/1.0.0.12345" << "%/opt/Zorvane/ZorvaneTK/1.0.0.12345";
    // The ".." segment is folded out of the returned text.
    QTest::newRow("'..' segments made canonical") << "%/apps/old/../ZorvaneTK/3.1.12345" << "%/apps/ZorvaneTK/3.1.12345";
    // The folder need not exist.
    QTest::newRow("folder that is gone") << "%/apps/ZorvaneTK/3.1.12345" << "%/apps/ZorvaneTK/3.1.12345";
    // On the text alone these look like ordinary folders.
    QTest::newRow("link to the home") << "%/links/home" << "";
    QTest::newRow("'..' after a link to the root") << "%/links/root/../.." << "";
    // More ".." than the sandbox path has segments ends at the root.
    QTest::newRow("'..' climbs to the root") << "%/../../../../../../../.." << "";
    QTest::newRow("link to the root") << "%/opt/Zorvane/ZorvaneTK/2.0.0.12345" << "";
    QTest::newRow("relative") << "apps/ZorvaneTK/3.1.12345" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_InstallFolder::usableForBase()
{
    QFETCH(QString, recorded);
    QFETCH(QString, expected);
    // Both sides are resolved; an empty expected value means refusal returns an empty string.
    QCOMPARE(InstallFolder::usableForBase(resolve(recorded)), resolve(expected));
}

QTEST_GUILESS_MAIN(tst_InstallFolder)
#include "tst_installfolder.moc"
