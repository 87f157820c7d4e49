/*
 * Checks BaseWidget's process, deletion and registry helpers against a fresh Sandbox that init()
 * builds and cleanup() destroys for every test function. Process tests start real clients under
 * the sandbox's "opt" folder, find them with processExists and end them with killProcess. Deletion
 * tests build small trees and check what veryDel and XFunc::removePath leave behind. Registry
 * tests write 3ds Max install keys in the 64-bit view and read them back through allMaxPath,
 * maxInstallDir and readReg. Only the tests that need an instance go through window(), which
 * builds the widget once per test after recording an install folder for it.
 */
#include "basewidget.h"
#include "platform/registry.h"
#include "sandbox.h"
#include "xfunc.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

// The system operations that BaseWidget offers: processes by image name, forced
// deletion, the 3ds Max start-up folders and machine-wide registry values.
class tst_Toolkit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void processByImageName_data();
    void processByImageName();

    void veryDelTree();
    void veryDelSingleReadOnlyFile();
    void deletionStopsAtStandardFolders_data();
    void deletionStopsAtStandardFolders();

    void allMaxPathOrder();
    void readRegLimits_data();
    void readRegLimits();

private:
    // A subclass with nothing added; the tests create it only through window().
    class Window : public BaseWidget
    {
    };
    // Returns the widget for the current test, creating it on first use after the uninstall entry
    // is written.
    Window *window();
    // Records dir as the Installdir value of an Autodesk key in the 64-bit registry view.
    void setMaxInstall(const QString &key, const QString &dir);

    QScopedPointer<Sandbox> sandbox;
    // Reset in cleanup() before the sandbox, so each test function gets a new widget.
    QScopedPointer<Window> m_window;
};

void tst_Toolkit::init()
{
    sandbox.reset(new Sandbox);
    // A failed QVERIFY in init() means Qt Test does not run the test function that follows.
    QVERIFY(sandbox->isValid());
}

void tst_Toolkit::cleanup()
{
    // The widget goes first, so its teardown still runs with the sandbox in place.
    m_window.reset();
    sandbox.reset();
}

tst_Toolkit::Window *tst_Toolkit::window()
{
    if (!m_window) {
        // No profile beside the test program: record an installation to fall back on.
        QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral(
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvanePN")));
        // Points the recorded installation at the sandbox's "opt" folder.
        reg->setValue(QStringLiteral("installDir"), sandbox->path(QStringLiteral("opt")));
        // Destroying the QSettings writes the value out before the widget is built and can read
        // it.
        reg.reset();
        m_window.reset(new Window);
    }
    return m_window.data();
}

void tst_Toolkit::processByImageName_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("asScript");

    QTest::newRow("binary, full name") << "ZorvaneTK.exe" << "ZorvaneTK.exe" << false;
    QTest::newRow("binary, name without .exe") << "ZorvaneTK.exe" << "ZorvaneTK" << false;
    QTest::newRow("script client") << "ZorvaneTK.exe" << "ZorvaneTK.exe" << true;
    // Linux keeps only the first 15 characters of a name in comm, so here the full name reaches
    // further than what comm holds.
    QTest::newRow("name longer than comm") << "ZorvaneRenderClient.exe" << "ZorvaneRenderClient.exe" << true;
}

void tst_Toolkit::processByImageName()
{
    QFETCH(QString, image);
    QFETCH(QString, query);
    QFETCH(bool, asScript);
    // Tests run side by side, and other tests start clients named ZorvaneTK.exe:
    // a name of this process's own keeps the query and the kill to our client.
    const QString own = QStringLiteral("Tk%1").arg(QCoreApplication::applicationPid() % 100000);
    // For example, with pid 1234567 the remainder is 34567, so "ZorvaneTK.exe" becomes
    // "Tk34567TK.exe".
    image.replace(QLatin1String("Zorvane"), own);
    query.replace(QLatin1String("Zorvane"), own);

    const QString program = sandbox->path(QStringLiteral("opt/") + image);
    QDir().mkpath(QFileInfo(program).absolutePath());
    if (asScript) {
        // The script loops until it is killed; the shebang only runs because the owner-execute bit
        // is set next.
        sandbox->writeFile(program, "#!/bin/sh\nwhile :; do sleep 1; done\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        // A copy of sleep under the test's own name, so its process carries that name.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    }
    // Before the start nothing may match, or a leftover process would make the checks below pass
    // on their own.
    QVERIFY(!BaseWidget::processExists(query));

    // A script client shows as "sh" in argv[0] and only its comm carries its name.
    QProcess client;
    // The copied sleep runs for 60 seconds; the script ignores the argument.
    client.start(program, {QStringLiteral("60")});
    QVERIFY(client.waitForStarted());
    // QTRY_VERIFY polls until the new process shows up or its timeout runs out.
    QTRY_VERIFY(BaseWidget::processExists(query));
    QVERIFY(!BaseWidget::processExists(QStringLiteral("Other.exe")));

    // The kill takes the full image name even in the row whose query drops ".exe".
    BaseWidget::killProcess(image);
    QVERIFY(client.waitForFinished(5000));
    // CrashExit shows the client was ended by a signal, not by its own exit.
    QCOMPARE(client.exitStatus(), QProcess::CrashExit);
    QVERIFY(!BaseWidget::processExists(query));
}

void tst_Toolkit::veryDelTree()
{
    // Three levels below "opt", so the climb over emptied parents has folders to remove.
    const QString root = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK/1.0"));
    sandbox->writeFile(root + QStringLiteral("/bin/a.dll"), "a");
    const QString readOnly = sandbox->writeFile(root + QStringLiteral("/data/ro.txt"), "ro");
    // Owner-read only, so a plain delete would not do for this file.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
    const QString hidden = sandbox->writeFile(root + QStringLiteral("/cache/.hidden"), "h");
    sandbox->writeFile(root + QStringLiteral("/cache/plain"), "p");

    window()->veryDel(root);

    QVERIFY(!QFileInfo::exists(readOnly));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/bin")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/data")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/cache/plain")));
    // Hidden files are not visited, so they keep their folder and every folder above.
    QVERIFY(QFileInfo::exists(hidden));
    QVERIFY(QFileInfo::exists(root));

    QVERIFY(QFile::remove(hidden));
    // With the hidden file gone, the same call now removes the whole tree.
    window()->veryDel(root);
    QVERIFY(!QFileInfo::exists(root));
    // Emptied parents go too, up to the program-files folder, which stays.
    QVERIFY(!QFileInfo::exists(sandbox->path(QStringLiteral("opt/Zorvane"))));
    QVERIFY(QFileInfo::exists(sandbox->root()));
}

void tst_Toolkit::veryDelSingleReadOnlyFile()
{
    // A path relative to the sandbox; writeFile hands back the full path that the next lines use.
    const QString file = sandbox->writeFile(QStringLiteral("opt/keep/ro.lnk"), "x");
    sandbox->writeFile(QStringLiteral("opt/keep/other"), "y");
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner));
    window()->veryDel(file);
    QVERIFY(!QFileInfo::exists(file));
    // The sibling keeps the parent folder from being empty, so only the one file goes.
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("opt/keep/other"))));
}

void tst_Toolkit::deletionStopsAtStandardFolders_data()
{
    QTest::addColumn<QString>("protectedDir");
    QTest::addColumn<bool>("silent");

    const QString desktop = QStringLiteral("home/Desktop");
    const QString applications = QStringLiteral("home/.local/share/applications");
    QTest::newRow("desktop, veryDel") << desktop << false;
    QTest::newRow("desktop, removePath") << desktop << true;
    QTest::newRow("start menu, veryDel") << applications << false;
    // The link's folder sits directly in home, which itself must survive the climb.
    QTest::newRow("home, veryDel") << QStringLiteral("home") << false;
    QTest::newRow("program files, removePath") << QStringLiteral("sys/opt") << true;
}

void tst_Toolkit::deletionStopsAtStandardFolders()
{
    QFETCH(QString, protectedDir);
    QFETCH(bool, silent);

    // The last link in the user's desktop or Start menu goes; the folder, normal to
    // find empty on Linux, stays.
    const QString link = sandbox->writeFile(protectedDir + QStringLiteral("/Zorvane/start.lnk"), "l");
    const QString folder = QFileInfo(link).absolutePath();
    if (silent)
        XFunc::removePath(folder);
    else
        window()->veryDel(folder);
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(sandbox->path(protectedDir)));

    // A file directly in the protected folder: removing it leaves that folder empty, and the
    // folder must still stay.
    const QString lone = sandbox->writeFile(protectedDir + QStringLiteral("/only.lnk"), "l");
    if (silent)
        XFunc::removePath(lone);
    else
        window()->veryDel(lone);
    QVERIFY(!QFileInfo::exists(lone));
    QVERIFY(QFileInfo::exists(sandbox->path(protectedDir)));
}

void tst_Toolkit::setMaxInstall(const QString &key, const QString &dir)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\") + key, nullptr, Platform::RegistryView::Wide64));
    reg->setValue(QStringLiteral("Installdir"), dir);
}

void tst_Toolkit::allMaxPathOrder()
{
    const QString sep = QDir::separator();
    // Each recorded folder ends with a separator; only some get a scripts/Startup folder inside.
    auto maxDir = [&](const QString &name, bool withScripts) {
        const QString dir = sandbox->path(QStringLiteral("max/") + name) + sep;
        QDir().mkpath(dir + (withScripts ? QStringLiteral("scripts/Startup") : QString()));
        return dir;
    };
    // Recorded in an order unlike the lookup's, to show the lookup's order wins.
    setMaxInstall(QStringLiteral("3dsMax\\18.0"), maxDir(QStringLiteral("max18"), true));
    setMaxInstall(QStringLiteral("3dsMax\\14.0\\MAX-1:804"), maxDir(QStringLiteral("max14cn"), true));
    setMaxInstall(QStringLiteral("3dsMax\\14.0\\MAX-1:409"), maxDir(QStringLiteral("max14en"), true));
    // This installation has no Startup folder, so it is absent from the expected list.
    setMaxInstall(QStringLiteral("3dsMaxDesign\\15.0"), maxDir(QStringLiteral("design15"), false));

    // The expected paths have a single separator before "scripts", though the recorded folders end
    // with one.
    const QStringList expected{
        sandbox->path(QStringLiteral("max/max14en/scripts/Startup")),
        sandbox->path(QStringLiteral("max/max14cn/scripts/Startup")),
        sandbox->path(QStringLiteral("max/max18/scripts/Startup")),
    };
    QCOMPARE(BaseWidget::allMaxPath(), expected);
}

void tst_Toolkit::readRegLimits_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fits");

    QTest::newRow("short") << 10 << true;
    // 511 UTF-16 characters take 1022 bytes, and the 2-byte terminator brings them to 1024; 512
    // characters need 1026.
    QTest::newRow("511 characters and terminator fill 1024 bytes") << 511 << true;
    QTest::newRow("512 characters do not fit") << 512 << false;
    QTest::newRow("far too long") << 5000 << false;
}

void tst_Toolkit::readRegLimits()
{
    QFETCH(int, length);
    QFETCH(bool, fits);
    const QString value(length, QLatin1Char('x'));
    setMaxInstall(QStringLiteral("3dsMax\\19.0"), value);
    // The value comes back whole when it fits, and as an empty string when it does not.
    QCOMPARE(BaseWidget::maxInstallDir(1, QStringLiteral("19.0")), fits ? value : QString());
    // A missing value under a key that exists reads as an empty string.
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Autodesk\\3dsMax\\19.0"), QStringLiteral("Missing")),
             QString());
    // So does a key that was never written.
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Nobody"), QStringLiteral("Installdir")), QString());
}

QTEST_MAIN(tst_Toolkit)
#include "tst_toolkit.moc"
