/*
 * Each row makes "name" in a fresh sandbox as a plain file, a plain folder (with a child) or a
 * symbolic link to a file, a folder or nothing. A "decoy" folder's tree is snapshotted first and
 * compared at the end, so a removal that followed a link into it would show.
 */
#include "platform/links.h"
#include "sandbox.h"
#include "treesnapshot.h"

#include <QtTest>

// What counts as a link, and that removing one never reaches what it leads to.
class tst_Links : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void isAndRemove_data();
    void isAndRemove();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_Links::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Links::cleanup()
{
    sandbox.reset();
}

void tst_Links::isAndRemove_data()
{
    // The link rows point into the decoy folder, or at "nothing", which is never created, so that
    // link dangles.
    QTest::addColumn<QString>("target"); // what the name leads to; empty: a plain entry of that kind
    QTest::addColumn<bool>("folder");    // the plain entry is a folder
    QTest::addColumn<bool>("link");

    QTest::newRow("plain file") << QString() << false << false;
    QTest::newRow("plain folder") << QString() << true << false;
    QTest::newRow("link to a file") << "decoy/file" << false << true;
    QTest::newRow("link to a folder") << "decoy" << false << true;
    QTest::newRow("dangling link") << "nothing" << false << true;
}

void tst_Links::isAndRemove()
{
    QFETCH(QString, target);
    QFETCH(bool, folder);
    QFETCH(bool, link);
    sandbox->writeFile(QStringLiteral("decoy/file"), "decoy");
    const QStringList decoy = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));
    const QString name = sandbox->path(QStringLiteral("name"));
    // A target makes "name" a symbolic link to it. Otherwise it is a folder holding a child, or a
    // file.
    if (!target.isEmpty())
        QVERIFY(QFile::link(sandbox->path(target), name));
    else if (folder)
        QVERIFY(QDir().mkpath(name + QStringLiteral("/inside")));
    else
        sandbox->writeFile(QStringLiteral("name"), "plain");

    QCOMPARE(Platform::isLink(name), link);
    QCOMPARE(Platform::removeLink(name), link);
    // A removed dangling link no longer exists, yet QFileInfo::exists is already false for one
    // that remains, so isLink is asked as well. Non-links must still be there.
    QCOMPARE(QFileInfo::exists(name) || Platform::isLink(name), !link);
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoy);
}

QTEST_GUILESS_MAIN(tst_Links)
#include "tst_links.moc"
