// The removal steps on a sandboxed machine with an installed client, its 3ds Max
// scripts and SketchUp plug-ins, and bystanders on disk and in the registry: the
// whole sandbox is compared before and after. Also the running client, the folder
// left for after the exit, and the helper that removes it.

#include "installedclient.h"
#include "readonlyfolder.h"
#include "platform/registry.h"
#include "removal.h"
#include "sandbox.h"
#include "treesnapshot.h"

#include <QCryptographicHash>
#include <QSet>
#include <QDirIterator>
#include <QProcess>
#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class tst_Removal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void removesWhatWasInstalled_data();
    void removesWhatWasInstalled();
    void endsOnlyOurClient();
    void leftoversAreNamed_data();
    void leftoversAreNamed();
    void leftoverFolder_data();
    void leftoverFolder();
    void leftoverGoesAfterExit();

private:
    using State = QMap<QString, QByteArray>;
    State diskState() const;
    State registryState() const;

    std::unique_ptr<Sandbox> sandbox;
};

namespace {

// Processes this one adopted, by pid, with their state letter (Z: ended).
QMap<int, char> adopted(const QSet<qint64> &ownChildren)
{
    QMap<int, char> found;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == ::getpid() && !ownChildren.contains(pid.toLongLong()))
            found.insert(pid.toInt(), fields[0].at(0));
    }
    return found;
}

// Alive, not a zombie waiting to be reaped.
bool runs(qint64 pid)
{
    QFile stat("/proc/" + QString::number(pid) + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

const char maxKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\";

void setValue(const QString &key, const QString &name, const QString &value)
{
    QScopedPointer<QSettings> settings(Platform::openRegistryKey(key));
    settings->setValue(name, value);
    settings->sync();
}

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

void tst_Removal::initTestCase()
{
    // The helper that removes a folder after its program's exit is orphaned on
    // purpose; with this process as the subreaper it is adopted here, so the test
    // sees it end and reaps it (the container's first process may not).
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void tst_Removal::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
}

void tst_Removal::cleanup()
{
    sandbox.reset();
}

// Every file, link and folder with its content, relative to the sandbox; the
// registry hives are compared value by value instead.
tst_Removal::State tst_Removal::diskState() const
{
    return TreeSnapshot::sandboxState(sandbox->root(), {sandbox->machineHive(), sandbox->userHive()});
}

tst_Removal::State tst_Removal::registryState() const
{
    State state;
    for (const QString &hive : {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_CURRENT_USER")}) {
        QScopedPointer<QSettings> settings(Platform::openRegistryKey(hive));
        const QStringList keys = settings->allKeys();
        for (const QString &key : keys)
            state.insert(hive + QLatin1Char('/') + key, settings->value(key).toString().toUtf8());
    }
    return state;
}

void tst_Removal::removesWhatWasInstalled_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("pluginsGo");

    QTest::newRow("standard edition") << "zh_cn" << "" << "ZorvaneTK.exe" << true;
    QTest::newRow("english link names") << "en_us" << "" << "ZorvaneTK.exe" << true;
    QTest::newRow("partner edition") << "zh_cn" << "Acme" << "Acme.exe" << true;
    QTest::newRow("Pintorel keeps 3ds Max and SketchUp files") << "zh_cn" << "Pintorel" << "Pin.exe" << false;
    QTest::newRow("no client name recorded") << "zh_cn" << "" << "" << true;
}

void tst_Removal::removesWhatWasInstalled()
{
    QFETCH(QString, lang);
    QFETCH(QString, third);
    QFETCH(QString, exe);
    QFETCH(bool, pluginsGo);

    InstalledClient client;
    client.lang = lang;
    client.third = third;
    client.exe = exe;
    const QString product = sandbox->path("sys/opt/Zorvane/") + client.productKey();
    client.installDir = product + QStringLiteral("/1.0.0.12345");
    client.writeRecord();
    client.writeFiles();
    sandbox->writeFile(product + QStringLiteral("/0.9.0.54321/old.txt"), "older version");

    // 3ds Max: 2012 loads the older script name, 2013 and a folder without a year
    // the newer; an installation without its start-up folder is skipped.
    const struct { const char *version; const char *folder; bool hasStartup; } maxes[] = {
        {"14.0\\MAX-1:409", "max/3ds Max 2012/", true},
        {"15.0", "max/3ds Max 2013/", true},
        {"16.0", "max/Max Studio/", true},
        {"17.0", "max/missing/", false},
    };
    for (const auto &max : maxes) {
        setValue(QLatin1String(maxKey) + QLatin1String(max.version), "Installdir", sandbox->path(max.folder));
        if (!max.hasStartup)
            continue;
        for (const char *script : {"zorvaneMenu.ms", "o_zorvaneMenu.ms", "other.ms"})
            sandbox->writeFile(sandbox->path(max.folder) + "scripts/Startup/" + script, script);
    }

    // SketchUp: one version's Plugins folder holds only ours and goes with it; the
    // other keeps another plug-in. A linked Plugins folder and a linked version
    // folder lead outside: nothing there may go.
    const QString sketchUp = dataHome() + QStringLiteral("/SketchUp");
    sandbox->writeFile(sketchUp + "/SketchUp 2016/SketchUp/Plugins/Zorvane_UI.rb", "ours");
    sandbox->writeFile(sketchUp + "/SketchUp 2016/SketchUp/Plugins/Zorvane_UI/loader.rb", "ours");
    sandbox->writeFile(sketchUp + "/SketchUp 2016/SketchUp/Materials/wood.skm", "theirs");
    sandbox->writeFile(sketchUp + "/SketchUp 2017/SketchUp/Plugins/Zorvane_UI.rb", "ours");
    sandbox->writeFile(sketchUp + "/SketchUp 2017/SketchUp/Plugins/Zorvane_UI/loader.rb", "ours");
    sandbox->writeFile(sketchUp + "/SketchUp 2017/SketchUp/Plugins/other_plugin.rb", "theirs");
    const QString decoy = sandbox->path("decoy/Plugins");
    sandbox->writeFile(decoy + "/Zorvane_UI.rb", "decoy");
    sandbox->writeFile(decoy + "/Zorvane_UI/loader.rb", "decoy");
    QDir().mkpath(sketchUp + "/SketchUp 2018/SketchUp");
    QVERIFY(QFile::link(decoy, sketchUp + "/SketchUp 2018/SketchUp/Plugins"));
    QVERIFY(QFile::link(sandbox->path("decoy"), sketchUp + "/SketchUp 2019"));

    // Bystanders: another program's record, autostart value, links and settings.
    setValue("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", "DisplayName", "Other");
    setValue("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Other.exe", "/opt/other");
    setValue("HKEY_CURRENT_USER\\Software\\Tessaly\\Brindle\\Settings", "InstallDir", "/opt/brindle");
    const QString menuRoot = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    sandbox->writeFile(menuRoot + "/Other/Other.lnk", "other");
    sandbox->writeFile(product + "/../notes.txt", "beside the product folder");

    const State diskBefore = diskState();
    const State registryBefore = registryState();

    Removal::Product p;
    p.exe = client.exe;
    p.name = client.shownName();
    p.chinese = lang != QLatin1String("en_us");
    p.third = third;
    p.installDir = QDir::toNativeSeparators(client.installDir);
    p.productKey = client.productKey();
    const Removal removal(p);
    QVERIFY(removal.endClient().isEmpty());
    removal.removeShortcuts();
    QVERIFY(removal.removeInstallation().isEmpty());
    QVERIFY(removal.removeRecord().isEmpty());
    removal.removePlugins();

    // Disk: exactly the installation, the links and (unless Pintorel) our plug-ins are gone.
    const QString root = sandbox->root() + QLatin1Char('/');
    auto rel = [&root](const QString &path) { return QString(path).remove(0, root.size()); };
    QStringList gone{rel(client.installDir), rel(client.installDir + "/resources"),
                     rel(client.installDir + "/resources/说明.txt"), rel(client.installDir + "/ZV.ico"),
                     rel(menuRoot + QLatin1Char('/') + client.shownName()),
                     rel(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/')
                         + client.shownName() + ".lnk")};
    if (!exe.isEmpty())
        gone << rel(client.installDir + QLatin1Char('/') + exe);
    const QString menuFolder = rel(menuRoot + QLatin1Char('/') + client.shownName());
    for (auto it = diskBefore.cbegin(); it != diskBefore.cend(); ++it) {
        if (it.key().startsWith(menuFolder + QLatin1Char('/')))
            gone << it.key();
    }
    if (pluginsGo) {
        gone << "max/3ds Max 2012/scripts/Startup/o_zorvaneMenu.ms" << "max/3ds Max 2013/scripts/Startup/zorvaneMenu.ms"
             << "max/Max Studio/scripts/Startup/zorvaneMenu.ms";
        const QString su = rel(sketchUp);
        gone << su + "/SketchUp 2016/SketchUp/Plugins" << su + "/SketchUp 2016/SketchUp/Plugins/Zorvane_UI.rb"
             << su + "/SketchUp 2016/SketchUp/Plugins/Zorvane_UI" << su + "/SketchUp 2016/SketchUp/Plugins/Zorvane_UI/loader.rb"
             << su + "/SketchUp 2017/SketchUp/Plugins/Zorvane_UI.rb" << su + "/SketchUp 2017/SketchUp/Plugins/Zorvane_UI"
             << su + "/SketchUp 2017/SketchUp/Plugins/Zorvane_UI/loader.rb";
    }
    State expected = diskBefore;
    for (const QString &path : qAsConst(gone))
        expected.remove(path);
    const State diskAfter = diskState();
    QCOMPARE(diskAfter.keys(), expected.keys());
    QCOMPARE(diskAfter, expected);
    // An empty desktop folder stays.
    QVERIFY(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)).isDir());

    // Registry: exactly the product's entry, its settings and its autostart value are gone.
    State registryExpected;
    const QString key = client.productKey();
    for (auto it = registryBefore.cbegin(); it != registryBefore.cend(); ++it) {
        const QString &name = it.key();
        const bool ours = name.startsWith("HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/" + key + "/")
                          || name.startsWith("HKEY_CURRENT_USER/Software/Tessaly/" + key + "/")
                          || (!exe.isEmpty() && name == "HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Run/" + exe);
        if (!ours)
            registryExpected.insert(name, it.value());
    }
    QCOMPARE(registryState(), registryExpected);
}

void tst_Removal::endsOnlyOurClient()
{
    // Copies of sleep: the client in an older version folder of the product, a
    // program of the same name in another vendor's folder, and one that only
    // starts like it in ours.
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    QVERIFY(!sleep.isEmpty());
    const QString product = sandbox->path("opt/Zorvane/ZorvaneTK");
    const QString client = product + "/0.9.0.54321/ZorvaneTK.exe";
    const QString elsewhere = sandbox->path("opt/Vendor/ZorvaneTK.exe");
    const QString lookalike = product + "/1.0.0.12345/ZorvaneTK.exe2";
    for (const QString &program : {client, elsewhere, lookalike}) {
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        QVERIFY(QFile::copy(sleep, program));
    }
    QProcess running, vendor, bystander;
    running.start(client, {"60"});
    vendor.start(elsewhere, {"60"});
    bystander.start(lookalike, {"60"});
    QVERIFY(running.waitForStarted() && vendor.waitForStarted() && bystander.waitForStarted());

    Removal::Product p;
    p.exe = QStringLiteral("ZorvaneTK.exe");
    p.productKey = QStringLiteral("ZorvaneTK");
    QVERIFY(Removal(p).endClient().isEmpty()); // no folder known: nothing can be told to be ours
    QVERIFY(runs(running.processId()));
    p.installDir = product + "/1.0.0.12345";
    QVERIFY(Removal(p).endClient().isEmpty());
    QVERIFY(running.waitForFinished(5000));
    QCOMPARE(running.exitStatus(), QProcess::CrashExit);
    // endClient waits for what it ended, so a wrong kill shows at once.
    QVERIFY(runs(vendor.processId()));
    QVERIFY(runs(bystander.processId()));
    for (QProcess *process : {&vendor, &bystander}) {
        process->kill();
        process->waitForFinished();
    }
}

using Kinds = QList<int>;

void tst_Removal::leftoversAreNamed_data()
{
    QTest::addColumn<QString>("readOnly"); // "machine" or "user" hive, or a folder of the installation
    QTest::addColumn<Kinds>("kinds");

    QTest::newRow("machine hive") << "machine" << Kinds{Removal::Leftover::UninstallEntry, Removal::Leftover::AutoRunValue};
    QTest::newRow("user hive") << "user" << Kinds{Removal::Leftover::UserSettings};
    QTest::newRow("a folder of the installation") << "resources" << Kinds{Removal::Leftover::File};
}

// What cannot be removed is named with where it stays and why; everything else
// still goes.
void tst_Removal::leftoversAreNamed()
{
    QFETCH(QString, readOnly);
    QFETCH(Kinds, kinds);

    InstalledClient client;
    client.installDir = sandbox->path("sys/opt/Zorvane/ZorvaneTK/1.0.0.12345");
    client.writeRecord();
    client.writeFiles();
    const QString folder = readOnly == QLatin1String("machine") ? QFileInfo(sandbox->machineHive()).absolutePath()
                           : readOnly == QLatin1String("user")  ? QFileInfo(sandbox->userHive()).absolutePath()
                                                                : client.installDir + "/resources";
    ReadOnlyFolder unwritable(folder);
    if (!unwritable.isReadOnly())
        QSKIP(qPrintable(unwritable.reason()));

    Removal::Product p;
    p.exe = client.exe;
    p.name = client.shownName();
    p.installDir = client.installDir;
    p.productKey = client.productKey();
    const Removal removal(p);
    const QList<Removal::Leftover> left = removal.removeInstallation() + removal.removeRecord();

    const QMap<int, QString> where{
        {Removal::Leftover::UninstallEntry, "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK"},
        {Removal::Leftover::AutoRunValue, "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ZorvaneTK.exe"},
        {Removal::Leftover::UserSettings, "HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK"},
        {Removal::Leftover::File, QDir::toNativeSeparators(client.installDir + "/resources/说明.txt")},
    };
    Kinds found;
    for (const Removal::Leftover &leftover : left) {
        found << leftover.kind;
        QCOMPARE(leftover.what, where.value(leftover.kind));
        if (leftover.kind == Removal::Leftover::File)
            QVERIFY2(!leftover.why.isEmpty(), qPrintable(leftover.what));
        else
            QVERIFY2(leftover.why.contains(QDir::toNativeSeparators(folder)), qPrintable(leftover.why));
    }
    QCOMPARE(found, kinds);

    // The rest went all the same.
    QVERIFY(!QFileInfo::exists(client.installDir + "/" + client.exe));
    const QStringList machineLeft = registryState().keys();
    for (const QString &key : machineLeft) {
        const bool entry = key.startsWith("HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/ZorvaneTK/");
        const bool settings = key.startsWith("HKEY_CURRENT_USER/Software/Tessaly/ZorvaneTK/");
        QVERIFY2(!entry || readOnly == QLatin1String("machine"), qPrintable(key));
        QVERIFY2(!settings || readOnly == QLatin1String("user"), qPrintable(key));
    }
}

void tst_Removal::leftoverFolder_data()
{
    QTest::addColumn<QString>("installDir"); // relative to the sandbox unless absolute or empty
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("expected"); // relative to the sandbox; empty: nothing

    QTest::newRow("product folder") << "apps/Zorvane/ZorvaneTK/1.0.0.12345" << ""
                                    << "apps/Zorvane/ZorvaneTK";
    QTest::newRow("Pintorel product folder") << "apps/Pintorel/ZorvanePN/1.0.0.12345" << "Pintorel"
                                             << "apps/Pintorel/ZorvanePN";
    QTest::newRow("trailing separator, dots") << "apps/Zorvane/ZorvaneTK/./1.0.0.12345/" << ""
                                              << "apps/Zorvane/ZorvaneTK";
    // Not one of the edition's version folders: nothing at all is removed.
    QTest::newRow("parent named otherwise") << "apps/Zorvane/Clients/1.0.0.12345" << "" << "";
    QTest::newRow("parent named after the other key") << "apps/ZorvaneTK/1.0.0.12345" << "Pintorel" << "";
    QTest::newRow("parent is program files") << "ZorvaneTK/1.0.0.12345" << "" << "";
    QTest::newRow("not named <version>.<stamp>") << "apps/Zorvane/ZorvaneTK/current" << "" << "";
    QTest::newRow("'..' climbs out") << "apps/Zorvane/ZorvaneTK/1.0.0.12345/../../.." << "" << "";
    QTest::newRow("empty: profile beside the program") << "" << "" << "";
    QTest::newRow("relative") << "=relative/ZorvaneTK/1.0" << "" << "";
    QTest::newRow("root") << "=/" << "" << "";
    QTest::newRow("home") << "home" << "" << "";
    QTest::newRow("holds the home folder") << "=" << "" << "";
    QTest::newRow("system root") << "sys" << "" << "";
    QTest::newRow("desktop") << "home/Desktop" << "" << "";
}

void tst_Removal::leftoverFolder()
{
    QFETCH(QString, installDir);
    QFETCH(QString, third);
    QFETCH(QString, expected);

    // Program files is the folder ZorvaneTK lies in for the row that asks for it.
    qputenv("PROGRAMFILES", QFile::encodeName(sandbox->path("ZorvaneTK")));
    QDir().mkpath(sandbox->path("home/Desktop"));
    Removal::Product p;
    p.third = third;
    p.productKey = third == QLatin1String("Pintorel") ? QStringLiteral("ZorvanePN") : QStringLiteral("ZorvaneTK");
    if (installDir.startsWith(QLatin1Char('=')))
        p.installDir = installDir.mid(1).isEmpty() ? sandbox->root() : installDir.mid(1);
    else if (!installDir.isEmpty())
        p.installDir = sandbox->path(installDir);
    const QString folder = Removal(p).leftoverFolder();
    QCOMPARE(folder, expected.isEmpty() ? QString() : sandbox->path(expected));
}

void tst_Removal::leftoverGoesAfterExit()
{
    const QString folder = sandbox->path("apps/Zorvane/ZorvaneTK");
    sandbox->writeFile(folder + "/1.0.0.12345/uninstall", "program");
    sandbox->writeFile(folder + "/0.9.0.54321/client", "older");
    QVERIFY(QFile::link(sandbox->path("outside"), folder + "/1.0.0.12345/link"));
    sandbox->writeFile("outside/kept.txt", "kept");
    const QString tmp = qEnvironmentVariable("TMPDIR");
    const QStringList tmpBefore = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QProcess probe;
    probe.start(Sandbox::binDir() + QStringLiteral("/leftoverprobe"), {folder});
    QVERIFY(probe.waitForStarted());
    QVERIFY(probe.waitForReadyRead(10000));
    QCOMPARE(probe.readLine().trimmed(), QByteArray("scheduled"));
    QTest::qWait(200);
    QVERIFY2(QFileInfo::exists(folder), "removed while the program still runs");

    probe.write("\n");
    QVERIFY(probe.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 5000);
    QVERIFY(QFileInfo::exists(sandbox->path("outside/kept.txt")));
    QVERIFY(QFileInfo::exists(sandbox->path("apps/Zorvane")));
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), tmpBefore);

    // The helper ended by itself: adopted here, it is a zombie to reap, and
    // nothing else of it runs.
    QMap<int, char> helpers;
    QTRY_VERIFY_WITH_TIMEOUT(!(helpers = adopted({})).isEmpty()
                                 && std::all_of(helpers.cbegin(), helpers.cend(), [](char state) { return state == 'Z'; }),
                             5000);
    for (auto it = helpers.cbegin(); it != helpers.cend(); ++it) {
        int status = 0;
        QCOMPARE(::waitpid(it.key(), &status, 0), pid_t(it.key()));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
}

QTEST_MAIN(tst_Removal)
#include "tst_removal.moc"
