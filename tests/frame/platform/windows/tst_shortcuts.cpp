#include "sandbox.h"
#include "shortcuts.h"

#include <QStandardPaths>
#include <QtTest>

// The product's shortcuts through the shell: real .lnk files in the user's own
// Start-menu and desktop folders, which resolve to their targets.
class tst_Shortcuts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void foldersAreTheShells();
    void linksResolveToTheirTargets_data();
    void linksResolveToTheirTargets();
    void switchAndRemove();

private:
    QScopedPointer<Sandbox> sandbox;
    QString client;
    QString uninstaller;
};

void tst_Shortcuts::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    client = sandbox->writeFile(QStringLiteral("Zorvane/ZorvaneTK/1.0.01002/ZorvaneTK.exe"), "MZ");
    uninstaller = sandbox->writeFile(QStringLiteral("Zorvane/ZorvaneTK/1.0.01002/uninstall.exe"), "MZ");
    QVERIFY(!client.isEmpty() && !uninstaller.isEmpty());
}

void tst_Shortcuts::cleanup()
{
    for (const char *name : {"Zorvane 测试", "Zorvane test"})
        Shortcuts(QString::fromUtf8(name), true).remove();
    sandbox.reset();
}

void tst_Shortcuts::foldersAreTheShells()
{
    // The user's profile folders of the wine machine, as the shell names them.
    const QString profile = QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE"));
    QVERIFY(!profile.isEmpty());
    QVERIFY2(Shortcuts::startMenuRoot().startsWith(profile + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"), Qt::CaseInsensitive),
             qPrintable(Shortcuts::startMenuRoot()));
    QCOMPARE(Shortcuts::desktopRoot().toLower(), (profile + QStringLiteral("/Desktop")).toLower());
    QVERIFY(QFileInfo(Shortcuts::startMenuRoot()).isDir());
}

void tst_Shortcuts::linksResolveToTheirTargets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("chinese") << QStringLiteral("Zorvane 测试") << true;
    QTest::newRow("english") << QStringLiteral("Zorvane test") << false;
}

void tst_Shortcuts::linksResolveToTheirTargets()
{
    QFETCH(QString, name);
    QFETCH(bool, chinese);
    Shortcuts links(name, chinese);
    QVERIFY(links.createMenu(client, uninstaller));
    QVERIFY(links.createDesktop(client));

    const QStringList made = {links.startLink(), links.uninstallLink(), links.desktopLink()};
    const QStringList targets = {client, uninstaller, client};
    for (int i = 0; i < made.size(); ++i) {
        const QFileInfo link(made.at(i));
        QVERIFY2(link.exists() && link.isSymLink(), qPrintable(made.at(i)));
        // A shell link: a binary file that starts with its header size, 0x4C.
        QFile file(made.at(i));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(4), QByteArray("\x4c\x00\x00\x00", 4));
        QCOMPARE(QFileInfo(link.symLinkTarget()).canonicalFilePath(), QFileInfo(targets.at(i)).canonicalFilePath());
    }
}

void tst_Shortcuts::switchAndRemove()
{
    Shortcuts links(QStringLiteral("Zorvane test"), false);
    QVERIFY(links.createMenu(client, uninstaller));
    QVERIFY(links.createDesktop(client));
    const QString next = sandbox->writeFile(QStringLiteral("Zorvane/ZorvaneTK/2.0.03004/ZorvaneTK.exe"), "MZ");
    const QString nextUninstaller = sandbox->writeFile(QStringLiteral("Zorvane/ZorvaneTK/2.0.03004/uninstall.exe"), "MZ");
    links.switchTo(next, nextUninstaller);
    QCOMPARE(QFileInfo(QFileInfo(links.desktopLink()).symLinkTarget()).canonicalFilePath(), QFileInfo(next).canonicalFilePath());
    QCOMPARE(QFileInfo(QFileInfo(links.uninstallLink()).symLinkTarget()).canonicalFilePath(),
             QFileInfo(nextUninstaller).canonicalFilePath());

    links.remove();
    QVERIFY(!QFileInfo::exists(links.menuFolder()));
    QVERIFY(!QFileInfo::exists(links.desktopLink()));
    QVERIFY(QFileInfo(Shortcuts::startMenuRoot()).isDir()); // the shell's folder itself stays
    QVERIFY(QFileInfo::exists(next)); // links go, never what they point at
}

// A QApplication, as in the programs: its Windows platform plugin starts the COM
// apartment that the shell's link object needs.
QTEST_MAIN(tst_Shortcuts)
#include "tst_shortcuts.moc"
