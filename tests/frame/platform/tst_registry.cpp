/*
 * Tests openRegistryKey, which returns a QSettings over an INI hive file. HKEY_LOCAL_MACHINE maps
 * to the sandbox's machine hive and HKEY_CURRENT_USER to its user hive, and backslash key paths
 * become slash-separated groups. The tests check the mapping and UTF-8 text in the files, that
 * removing a group takes every subkey, and that handles on overlapping keys and on both views see
 * one another's writes. An unknown root yields a usable object that leaves the machine hive
 * untouched.
 */
#include "platform/registry.h"
#include "sandbox.h"

#include <QSettings>
#include <QtTest>

// The registry stand-in: hive files at fixed places, Windows key paths as groups.
class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hiveFilesAndKeyPaths();
    void removingAKeyRemovesSubkeys();
    void overlappingHandlesShareWrites();
    void unknownRootReadsEmpty();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_Registry::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Registry::cleanup()
{
    sandbox.reset();
}

void tst_Registry::hiveFilesAndKeyPaths()
{
    {
        QScopedPointer<QSettings> uninstall(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")));
        uninstall->setValue(QStringLiteral("ZorvaneTK/DisplayName"), QStringLiteral("渲染客户端"));
        QScopedPointer<QSettings> user(
            Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK\\Settings")));
        user->setValue(QStringLiteral("InstallDir"), QStringLiteral("/opt/Zorvane/ZorvaneTK/1.0.01002"));
    }
    // The hive is read here as UTF-8 to match how it is written, so the Chinese display name
    // compares equal.
    QSettings machine(sandbox->machineHive(), QSettings::IniFormat);
    machine.setIniCodec("UTF-8");
    QCOMPARE(machine.value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/ZorvaneTK/DisplayName"))
                 .toString(),
             QStringLiteral("渲染客户端"));
    QSettings user(sandbox->userHive(), QSettings::IniFormat);
    QCOMPARE(user.value(QStringLiteral("Software/Tessaly/ZorvaneTK/Settings/InstallDir")).toString(),
             QStringLiteral("/opt/Zorvane/ZorvaneTK/1.0.01002"));

    // UTF-8 text in the file itself, readable by people and other tools.
    QFile file(sandbox->machineHive());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes must hold the UTF-8 encoding itself, not an escaped form.
    QVERIFY(file.readAll().contains(QStringLiteral("渲染客户端").toUtf8()));
}

void tst_Registry::removingAKeyRemovesSubkeys()
{
    QScopedPointer<QSettings> vendor(Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly")));
    vendor->setValue(QStringLiteral("ZorvaneTK/Settings/InstallDir"), QStringLiteral("a"));
    vendor->setValue(QStringLiteral("ZorvaneTK/Settings/Sub/Deep"), QStringLiteral("b"));
    vendor->setValue(QStringLiteral("Brindle/Settings/InstallDir"), QStringLiteral("c"));
    // The groups are expected in alphabetical order.
    QCOMPARE(vendor->childGroups(), (QStringList{QStringLiteral("Brindle"), QStringLiteral("ZorvaneTK")}));

    // Removing a group drops every key below it, Sub/Deep included, while the sibling keeps its
    // value.
    vendor->remove(QStringLiteral("ZorvaneTK"));
    QCOMPARE(vendor->childGroups(), QStringList{QStringLiteral("Brindle")});
    QVERIFY(!vendor->contains(QStringLiteral("ZorvaneTK/Settings/Sub/Deep")));
    QCOMPARE(vendor->value(QStringLiteral("Brindle/Settings/InstallDir")).toString(), QStringLiteral("c"));
}

void tst_Registry::overlappingHandlesShareWrites()
{
    QScopedPointer<QSettings> vendor(Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly")));
    QScopedPointer<QSettings> settings(
        Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvanePN\\Settings")));
    settings->setValue(QStringLiteral("ThirdPart"), QStringLiteral("Pintorel"));
    // A write through the inner handle is visible at once through the outer one, with no sync in
    // between.
    QCOMPARE(vendor->value(QStringLiteral("ZorvanePN/Settings/ThirdPart")).toString(), QStringLiteral("Pintorel"));
    vendor->remove(QStringLiteral("ZorvanePN"));
    // Removal through the outer handle also reaches the inner handle.
    QVERIFY(!settings->contains(QStringLiteral("ThirdPart")));

    // The views are one here: what the 64-bit view sees, the default view sees.
    QScopedPointer<QSettings> wide(Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\A"),
                                                             nullptr, Platform::RegistryView::Wide64));
    wide->setValue(QStringLiteral("v"), 1);
    QScopedPointer<QSettings> narrow(Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\A")));
    QCOMPARE(narrow->value(QStringLiteral("v")).toInt(), 1);
}

void tst_Registry::unknownRootReadsEmpty()
{
    // An unknown root still yields a non-null object on which writing and syncing do not crash.
    QScopedPointer<QSettings> bad(Platform::openRegistryKey(QStringLiteral("HKEY_NOWHERE\\Software")));
    QVERIFY(bad);
    bad->setValue(QStringLiteral("x"), 1);
    bad->sync();
    QScopedPointer<QSettings> again(Platform::openRegistryKey(QStringLiteral("HKEY_NOWHERE\\Software")));
    QVERIFY(!again->value(QStringLiteral("y")).isValid());
    // Nothing else in this test touches the local-machine root, so a missing machine hive shows
    // the unknown root was not mapped onto it.
    QVERIFY(!QFileInfo::exists(sandbox->machineHive()));
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
