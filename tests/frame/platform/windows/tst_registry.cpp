#include "platform/registry.h"
#include "sandbox.h"
#include "xfunc.h"

#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

// The registry back-end on a real registry: what Qt's native format writes is
// what the system's own reg.exe reads, in the view that the record lives in.
class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void valuesReadBackWithReg_data();
    void valuesReadBackWithReg();
    void removingAKeyRemovesSubkeys();
    void shellFolderAppData();

private:
    // "reg query <key> /v <name> <view>": the tool's output, or a null string when it fails.
    static QString regQuery(const QString &key, const QString &name, const QString &view);
};

static const QString testRoot = QStringLiteral("Software\\ZorvaneTest");

void tst_Registry::initTestCase()
{
    // The registry is the wine machine's own; the test keeps to one key of its own.
    QVERIFY(QDir(QDir::rootPath()).exists(QStringLiteral("windows")));
}

void tst_Registry::cleanup()
{
    for (const char *root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
        QScopedPointer<QSettings> key(Platform::openRegistryKey(QLatin1String(root) + QStringLiteral("\\Software")));
        key->remove(QStringLiteral("ZorvaneTest"));
    }
}

QString tst_Registry::regQuery(const QString &key, const QString &name, const QString &view)
{
    QProcess reg;
    reg.start(QStringLiteral("reg.exe"), {QStringLiteral("query"), key, QStringLiteral("/v"), name, view});
    if (!reg.waitForFinished(30000) || reg.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(reg.readAllStandardOutput());
}

void tst_Registry::valuesReadBackWithReg_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("regView");
    // HKEY_LOCAL_MACHINE\Software has two views; the record lives in the 32-bit one.
    QTest::newRow("machine, 32-bit view") << "HKEY_LOCAL_MACHINE" << int(Platform::RegistryView::Default) << "/reg:32";
    QTest::newRow("machine, 64-bit view") << "HKEY_LOCAL_MACHINE" << int(Platform::RegistryView::Wide64) << "/reg:64";
    QTest::newRow("user") << "HKEY_CURRENT_USER" << int(Platform::RegistryView::Default) << "/reg:32";
}

void tst_Registry::valuesReadBackWithReg()
{
    QFETCH(QString, root);
    QFETCH(int, view);
    QFETCH(QString, regView);
    const QString key = root + QLatin1Char('\\') + testRoot + QStringLiteral("\\Uninstall\\ZorvaneTK");
    const QString chinese = QStringLiteral("渲染客户端");
    {
        QScopedPointer<QSettings> settings(
            Platform::openRegistryKey(key, nullptr, Platform::RegistryView(view)));
        settings->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("2.0.0"));
        settings->setValue(QStringLiteral("DisplayName"), chinese);
        settings->sync();
        QCOMPARE(settings->status(), QSettings::NoError);
    }
    const QString output = regQuery(key, QStringLiteral("DisplayVersion"), regView);
    QVERIFY2(output.contains(QLatin1String("REG_SZ")) && output.contains(QLatin1String("2.0.0")), qPrintable(output));

    // Text beyond the console's code page makes the round trip through the registry itself.
    QScopedPointer<QSettings> again(Platform::openRegistryKey(key, nullptr, Platform::RegistryView(view)));
    QCOMPARE(again->value(QStringLiteral("DisplayName")).toString(), chinese);
}

void tst_Registry::removingAKeyRemovesSubkeys()
{
    const QString vendor = QStringLiteral("HKEY_CURRENT_USER\\") + testRoot;
    QScopedPointer<QSettings> settings(Platform::openRegistryKey(vendor + QStringLiteral("\\ZorvaneTK\\Settings")));
    settings->setValue(QStringLiteral("InstallDir"), QStringLiteral("C:\\Program Files\\Zorvane"));
    QScopedPointer<QSettings> other(Platform::openRegistryKey(vendor + QStringLiteral("\\Brindle")));
    other->setValue(QStringLiteral("v"), QStringLiteral("kept"));
    settings->sync();
    other->sync();
    QVERIFY(!regQuery(vendor + QStringLiteral("\\ZorvaneTK\\Settings"), QStringLiteral("InstallDir"), QStringLiteral("/reg:32")).isNull());

    QScopedPointer<QSettings> top(Platform::openRegistryKey(vendor));
    top->remove(QStringLiteral("ZorvaneTK"));
    top->sync();
    QVERIFY(regQuery(vendor + QStringLiteral("\\ZorvaneTK\\Settings"), QStringLiteral("InstallDir"), QStringLiteral("/reg:32")).isNull());
    QVERIFY(!regQuery(vendor + QStringLiteral("\\Brindle"), QStringLiteral("v"), QStringLiteral("/reg:32")).isNull());
}

void tst_Registry::shellFolderAppData()
{
    // The SketchUp plug-ins are looked for below the shell's AppData folder.
    const QString appData = XFunc::getValue(
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"), QStringLiteral("AppData"))
                                .toString();
    QVERIFY(!appData.isEmpty());
    const QString roaming = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(QFileInfo(appData).isDir());
    QCOMPARE(QDir(appData).canonicalPath().toLower(), QDir(QFileInfo(roaming).absolutePath() + QStringLiteral("/Roaming")).canonicalPath().toLower());
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
