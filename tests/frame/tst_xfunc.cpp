/*
 * Tests the XFunc helpers: JSON text round trips, registry reads that fall back to the system's
 * own folders, recursive path removal, the choice and URL escaping of a MAC address, and the CPU
 * description. init gives every test function a new Sandbox and cleanup drops it, so files and
 * registry values written by one test are made under that test's sandbox. The data-driven tests
 * pair a _data function, which fills QTest rows, with a body that fetches the columns and checks a
 * single XFunc call against them.
 */
#include "platform/registry.h"
#include "sandbox.h"
#include "xfunc.h"

#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

class tst_XFunc : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void jsonText_data();
    void jsonText();
    void getValueAndShellFolders();
    void removePathTree();

    void chooseMacAddress_data();
    void chooseMacAddress();
    void escapeUrlPart_data();
    void escapeUrlPart();
    void hardwareInfo();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_XFunc::init()
{
    sandbox.reset(new Sandbox);
    // If the sandbox cannot be set up, the test fails here in init and its body never runs.
    QVERIFY(sandbox->isValid());
}

void tst_XFunc::cleanup()
{
    // Destroying the sandbox after every test function means the next init starts from a new one.
    sandbox.reset();
}

void tst_XFunc::jsonText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("members");

    // The one valid object has two members, one of them non-ASCII. Empty text, malformed text and
    // a JSON array all have to come back as an empty object, so their member count is 0.
    QTest::newRow("object") << R"({"exe":"a.exe","name":"名"})" << 2;
    QTest::newRow("empty text") << "" << 0;
    QTest::newRow("not JSON") << "{exe:" << 0;
    QTest::newRow("array") << R"(["a"])" << 0;
}

void tst_XFunc::jsonText()
{
    QFETCH(QString, text);
    QFETCH(int, members);
    // Whatever the input, toJson gives back an object. For the rows above, anything that is not a
    // JSON object becomes an empty one.
    const QJsonObject object = XFunc::toJson(text);
    QCOMPARE(object.size(), members);
    const QString compact = XFunc::toJsonString(object);
    // The compact form has no line breaks and no ": " separator, which is the form the installer
    // stores in its "info" value.
    QVERIFY(!compact.contains(QLatin1Char('\n')) && !compact.contains(QLatin1String(": ")));
    // Parsing the compact text again must give back the same object, and that includes the empty
    // object from the invalid rows.
    QCOMPARE(XFunc::toJson(compact), object);
    // The non-ASCII value has to survive both the parse and the compact writing unchanged.
    if (members)
        QCOMPARE(object.value("name").toString(), QStringLiteral("名"));
}

void tst_XFunc::getValueAndShellFolders()
{
    const QString folders = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    // The system answers AppData itself until the hive says otherwise.
    QCOMPARE(XFunc::getValue(folders, QStringLiteral("AppData")).toString(),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // A value name that does not exist gives an invalid QVariant, not an empty string.
    QVERIFY(!XFunc::getValue(folders, QStringLiteral("Nothing")).isValid());

    // Writing into the user hive under the same path overrides the AppData answer the system gave.
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + folders));
    reg->setValue(QStringLiteral("AppData"), sandbox->path(QStringLiteral("roaming")));
    // Resetting the pointer destroys the QSettings, which writes the value out before getValue
    // reads it.
    reg.reset();
    QCOMPARE(XFunc::getValue(folders, QStringLiteral("AppData")).toString(), sandbox->path(QStringLiteral("roaming")));
    // A key that was never written gives an invalid QVariant as well.
    QVERIFY(!XFunc::getValue(QStringLiteral("Software\\Tessaly\\Brindle\\Settings"), QStringLiteral("InstallDir")).isValid());
}

void tst_XFunc::removePathTree()
{
    const QString root = sandbox->path(QStringLiteral("data/Zorvane"));
    const QString readOnly = sandbox->writeFile(root + QStringLiteral("/AllUser/SPCache"), "c");
    // The read-only file checks that removePath still deletes entries the owner cannot write.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
    sandbox->writeFile(root + QStringLiteral("/deep/er/file"), "f");
    QDir().mkpath(root + QStringLiteral("/empty"));
    // The neighbour sits beside root, outside it, and must outlive the removal.
    sandbox->writeFile(QStringLiteral("data/neighbour"), "n");

    XFunc::removePath(root);
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("data/neighbour"))));

    XFunc::removePath(QString()); // nothing to do, nothing done
    // A path that does not exist is a no-op, and the parent folder stays.
    XFunc::removePath(sandbox->path(QStringLiteral("data/missing")));
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("data"))));
}

void tst_XFunc::chooseMacAddress_data()
{
    QTest::addColumn<QList<NetworkAdapter>>("adapters");
    QTest::addColumn<QString>("expected");

    // The third field is the loopback flag, as the "loopback flag" row shows.
    const NetworkAdapter ethernet{QStringLiteral("Ethernet"), QStringLiteral("0a:1b:2c:3d:4e:5f"), false};
    const NetworkAdapter wifi{QStringLiteral("Wi-Fi"), QStringLiteral("66:77:88:99:aa:bb"), false};
    // When two adapters both qualify, the later one wins, and its address comes back in upper
    // case: "66:77:88:99:aa:bb" becomes "66:77:88:99:AA:BB".
    QTest::newRow("last suitable wins") << QList<NetworkAdapter>{ethernet, wifi} << "66:77:88:99:AA:BB";
    // An adapter is excluded by its name alone, even though its address has the right 17-character
    // form.
    QTest::newRow("only VMware") << QList<NetworkAdapter>{{"VMware Network Adapter VMnet8", "00:50:56:c0:00:08", false}}
                                 << "";
    QTest::newRow("loopback and pseudo by name")
        << QList<NetworkAdapter>{{"Loopback Pseudo-Interface 1", "00:00:00:00:00:00", false},
                                 {"Teredo Tunneling Pseudo-Interface", "00:00:00:00:00:00:00:e0", false}}
        << "";
    // Name matching ignores case, so a lower-case virtual bridge and an ISATAP tunnel are both
    // skipped and the Ethernet address is chosen.
    QTest::newRow("names ignore case") << QList<NetworkAdapter>{ethernet, {"ISATAP.lan", "11:22:33:44:55:66", false},
                                                                {"vmware bridge", "11:22:33:44:55:67", false}}
                                       << "0A:1B:2C:3D:4E:5F";
    // Only addresses of exactly 17 characters count, that is six hex pairs and five colons
    // (6×2+5). The empty address and the 8-pair address are both dropped.
    QTest::newRow("address not 17 characters")
        << QList<NetworkAdapter>{ethernet, {"ppp0", "", false}, {"ib0", "80:00:00:48:fe:80:00:00", false}}
        << "0A:1B:2C:3D:4E:5F";
    // The loopback flag excludes an adapter whatever its name is.
    QTest::newRow("loopback flag") << QList<NetworkAdapter>{ethernet, {"lo", "00:00:00:00:00:00", true}}
                                   << "0A:1B:2C:3D:4E:5F";
    // An empty adapter list gives an empty string.
    QTest::newRow("none") << QList<NetworkAdapter>{} << "";
}

void tst_XFunc::chooseMacAddress()
{
    QFETCH(QList<NetworkAdapter>, adapters);
    QFETCH(QString, expected);
    QCOMPARE(XFunc::chooseMacAddress(adapters), expected);
}

void tst_XFunc::escapeUrlPart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    // Every colon becomes %3A, so a MAC address turns into five %3A sequences.
    QTest::newRow("MAC address") << "0A:1B:2C:3D:4E:5F" << "0A%3A1B%3A2C%3A3D%3A4E%3A5F";
    // Exactly these five characters are escaped: ':' '/' '?' '&' '='.
    QTest::newRow("all five") << "a:b/c?d&e=f" << "a%3Ab%2Fc%3Fd%26e%3Df";
    // Percent signs, spaces, brackets and parentheses are left as they are.
    QTest::newRow("percent and spaces kept") << "[4]Intel(R) 100% i7" << "[4]Intel(R) 100% i7";
    // Because '%' is not escaped, "%:" becomes "%%3A" and not "%25%3A".
    QTest::newRow("percent before colon") << "%:" << "%%3A";
    QTest::newRow("empty") << "" << "";
}

void tst_XFunc::escapeUrlPart()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(XFunc::escapeUrlPart(text), escaped);
}

void tst_XFunc::hardwareInfo()
{
    HardwareInfo record;
    // The call happens before the skip check, so it also runs on systems that skip.
    const bool ok = XFunc::getHardwareInfo(record);
    // The expectations below depend on /proc/cpuinfo being there.
    if (!QFile::exists(QStringLiteral("/proc/cpuinfo")))
        QSKIP("no /proc/cpuinfo here");
    // Success is tied to a non-empty cpu field: true exactly when something was read.
    QCOMPARE(ok, !record.cpu.isEmpty());
    if (ok)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[[1-9][0-9]*\\]\\S")).match(record.cpu).hasMatch(),
                 qPrintable(record.cpu));
}

QTEST_MAIN(tst_XFunc)
#include "tst_xfunc.moc"
