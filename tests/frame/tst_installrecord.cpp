// The installation record: what the installer writes, what the updater rewrites,
// what the uninstaller removes, and that a hive which cannot be stored leaves the
// record as it was.

#include "installrecord.h"
#include "readonlyfolder.h"
#include "sandbox.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

using Installation = InstallRecord::Installation;
using Values = QMap<QString, QString>;
using Part = InstallRecord::Part;
// Registers the installation and the list of parts with Qt's meta-type system, so that QTest data
// columns and QFETCH can carry them.
Q_DECLARE_METATYPE(Installation)
Q_DECLARE_METATYPE(QList<Part>)

namespace {

// Key prefixes of the three groups the record touches. Each ends in a slash so prefixed() can
// append bare value names. The first two live in the machine hive and the third in the user hive.
const QString runGroup = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/");
const QString entryGroup = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/ZorvaneTK/");
const QString settingsGroup = QStringLiteral("Software/Tessaly/ZorvaneTK/Settings/");

// Gives a handle the same UTF-8 codec that the readers below use, so Chinese values the test
// writes come back unchanged.
void openHive(QSettings &hive)
{
    hive.setIniCodec("UTF-8");
}

// Every value of a hive, by its full key path, as this process sees it: QSettings
// shares one cache per file, so this includes what was set but not stored.
Values valuesInProcess(const QString &file)
{
    // Opening the file by path joins the cache this process keeps for that file, so values set
    // through another handle but not yet synced show up here.
    QSettings hive(file, QSettings::IniFormat);
    hive.setIniCodec("UTF-8");
    Values values;
    const QStringList keys = hive.allKeys();
    for (const QString &key : keys)
        values.insert(key, hive.value(key).toString());
    return values;
}

// The same as the next process will see it: read from a copy, past the cache.
Values valuesOnDisk(const QString &file)
{
    // Each call copies to a new name because QFile::copy will not overwrite an existing file. The
    // copy has a path of its own, so its values come from the bytes on disk and not from the cache
    // of the original.
    static int copies = 0;
    const QString copy = QStringLiteral("%1.copy%2.ini").arg(qEnvironmentVariable("TMPDIR")).arg(++copies);
    if (!QFile::copy(file, copy))
        return Values{{QStringLiteral("<missing>"), file}};
    return valuesInProcess(copy);
}

// Turns relative names into full key paths. For example, runGroup with key "ZorvaneTK.exe" becomes
// ".../CurrentVersion/Run/ZorvaneTK.exe", which is the form allKeys() returns.
Values prefixed(const QString &group, const Values &values)
{
    Values result;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        result.insert(group + it.key(), it.value());
    return result;
}

// Raw bytes let the failure tests show that a hive file was not rewritten at all, not only that
// its values match. A file that cannot be opened reads as a fixed marker.
QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The installation most rows start from: a Chinese display name, autostart on and version 3.2.0 in
// the given folder. The fourth and sixth profile fields, which the expected settings show as
// ThirdPart and Language, are left empty.
Installation standardChinese(const QString &dir)
{
    Installation installation;
    installation.profile = {QStringLiteral("ZorvaneTK.exe"), QStringLiteral("渲染客户端"), QStringLiteral("Render Client"),
                            QString(), QStringLiteral("m01"), QString()};
    installation.chinese = true;
    installation.version = QStringLiteral("3.2.0");
    installation.installDir = dir;
    installation.autoRun = true;
    return installation;
}

} // namespace

// Each test row runs against a fresh Sandbox that init creates and cleanup drops, so hive files
// never carry over from one row to the next.
class tst_InstallRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeInstallation_data();
    void writeInstallation();
    void switchTo_data();
    void switchTo();
    void removeLeavesBystanders();
    void unwritableHive_data();
    void unwritableHive();
    void removeNamesWhatIsLeft_data();
    void removeNamesWhatIsLeft();

private:
    // Values of other programs in both hives, and unless told otherwise an earlier
    // installation.
    bool writeEarlierInstallation(bool withRecord = true);
    // Makes the folders of the chosen hives read-only for as long as folders holds
    // them; the reason why that cannot be done, or empty.
    QString makeHivesReadOnly(bool machine, bool user, std::vector<std::unique_ptr<ReadOnlyFolder>> *folders);

    QScopedPointer<Sandbox> sandbox;
};

void tst_InstallRecord::init()
{
    // QTest runs init before every data row, and a failing QVERIFY here fails that row before the
    // test body starts.
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_InstallRecord::cleanup()
{
    // Dropping the sandbox after every row means the next init starts with hives that hold
    // nothing.
    sandbox.reset();
}

QString tst_InstallRecord::makeHivesReadOnly(bool machine, bool user,
                                             std::vector<std::unique_ptr<ReadOnlyFolder>> *folders)
{
    // Handles the machine hive before the user hive. Each folder is pushed before it is checked,
    // so even a failed attempt is owned by folders and is undone when the vector is destroyed.
    for (const auto &[chosen, hive] : {std::pair{machine, sandbox->machineHive()}, std::pair{user, sandbox->userHive()}}) {
        if (!chosen)
            continue;
        folders->push_back(std::make_unique<ReadOnlyFolder>(QFileInfo(hive).absolutePath()));
        // Stops at the first folder that cannot be made read-only and hands back its reason.
        // Callers then skip the row instead of testing against a hive that is still writable.
        if (!folders->back()->isReadOnly())
            return folders->back()->reason();
    }
    return QString();
}

bool tst_InstallRecord::writeEarlierInstallation(bool withRecord)
{
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    // The earlier record points at the 3.1.0.12345 folder. unwritableHive expects this folder back
    // after a write that fails. When withRecord is false, only the other programs' values are
    // written, which gives the first-install rows.
    if (withRecord && !record.writeInstallation(standardChinese(QStringLiteral("/opt/Apps/ZorvaneTK/3.1.0.12345"))))
        return false;
    QSettings machine(sandbox->machineHive(), QSettings::IniFormat);
    openHive(machine);
    machine.setValue(runGroup + QStringLiteral("OtherApp.exe"), QStringLiteral("/opt/Other/OtherApp.exe"));
    // EstimatedSize sits inside this program's uninstall group but is not one of the values
    // writeInstallation writes. switchTo must keep it, and remove must take it with the group.
    machine.setValue(entryGroup + QStringLiteral("EstimatedSize"), QStringLiteral("20480"));
    // A neighbouring uninstall key whose name begins with this program's name. Removal must not
    // treat it as part of the program's own group.
    machine.setValue(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/ZorvaneTK2/DisplayName"),
                     QStringLiteral("Neighbour"));
    QSettings user(sandbox->userHive(), QSettings::IniFormat);
    openHive(user);
    user.setValue(QStringLiteral("Software/Tessaly/Brindle/Settings/InstallDir"), QStringLiteral("/opt/Brindle"));
    // Syncing both handles pushes the bystander values to disk, and status() then tells whether
    // storing them worked.
    machine.sync();
    user.sync();
    return machine.status() == QSettings::NoError && user.status() == QSettings::NoError;
}

void tst_InstallRecord::writeInstallation_data()
{
    QTest::addColumn<Installation>("installation");
    QTest::addColumn<Values>("run");
    QTest::addColumn<Values>("entry");
    QTest::addColumn<Values>("settings");

    // A folder without spaces, so the autostart command stays unquoted.
    const QString dir = QStringLiteral("/opt/Apps/ZorvaneTK/3.2.0.07045");
    // Values of the uninstall entry, relative to entryGroup. The folder key is spelled installDir
    // here and InstallDir in the settings group, and the test holds both spellings.
    const Values standardEntry{{"DisplayName", "渲染客户端"},
                               {"UninstallString", dir + "/uninstall.exe"},
                               {"installDir", dir},
                               {"DisplayVersion", "3.2.0"},
                               {"URLInfoAbout", "https://www.zorvane.com"},
                               {"Publisher", "Tessaly Software Co., Ltd."},
                               {"DisplayIcon", dir + "/ZorvaneTK.exe"}};
    // With an empty profile language, a Chinese run still stores Language as zh_cn.
    const Values standardSettings{{"ThirdPart", ""}, {"Language", "zh_cn"}, {"InstallDir", dir}};
    // The run value is the program's full path followed by the RegAutoRun argument.
    QTest::newRow("standard, Chinese") << standardChinese(dir)
                                       << Values{{"ZorvaneTK.exe", dir + "/ZorvaneTK.exe RegAutoRun"}}
                                       << standardEntry << standardSettings;

    Installation partner = standardChinese(dir);
    partner.profile = {QStringLiteral("QuorrinRender.exe"), QStringLiteral("Quorrin Render"),
                       QStringLiteral("Quorrin Render"), QStringLiteral("Quorrin"), QStringLiteral("q7"),
                       QStringLiteral("en_us")};
    partner.chinese = false;
    // Rows with a maker name lose URLInfoAbout and Publisher, and take their display name,
    // ThirdPart and Language from the profile.
    QTest::newRow("partner, English, no maker's address or name")
        << partner << Values{{"QuorrinRender.exe", dir + "/QuorrinRender.exe RegAutoRun"}}
        << Values{{"DisplayName", "Quorrin Render"},
                  {"UninstallString", dir + "/uninstall.exe"},
                  {"installDir", dir},
                  {"DisplayVersion", "3.2.0"},
                  {"DisplayIcon", dir + "/QuorrinRender.exe"}}
        << Values{{"ThirdPart", "Quorrin"}, {"Language", "en_us"}, {"InstallDir", dir}};

    Installation quiet = standardChinese(dir);
    quiet.autoRun = false;
    // With autostart off, the run group gets no value at all, while the entry and settings stay
    // the same.
    QTest::newRow("autostart off") << quiet << Values() << standardEntry << standardSettings;

    const QString spaced = QStringLiteral("/opt/Program Files/ZorvaneTK/3.2.0.07045");
    Values spacedEntry = standardEntry;
    spacedEntry["UninstallString"] = spaced + "/uninstall.exe";
    spacedEntry["installDir"] = spaced;
    spacedEntry["DisplayIcon"] = spaced + "/ZorvaneTK.exe";
    // A path with a space is wrapped in quotes before the argument, giving "\"/opt/Program
    // Files/.../ZorvaneTK.exe\" RegAutoRun".
    QTest::newRow("folder with a space: autostart quoted")
        << standardChinese(spaced) << Values{{"ZorvaneTK.exe", "\"" + spaced + "/ZorvaneTK.exe\" RegAutoRun"}}
        << spacedEntry << Values{{"ThirdPart", ""}, {"Language", "zh_cn"}, {"InstallDir", spaced}};
}

void tst_InstallRecord::writeInstallation()
{
    QFETCH(Installation, installation);
    QFETCH(Values, run);
    QFETCH(Values, entry);
    QFETCH(Values, settings);

    InstallRecord record(QStringLiteral("ZorvaneTK"));
    QVERIFY2(record.writeInstallation(installation), qPrintable(record.errorString()));
    // A successful write must also leave no stale error text behind.
    QVERIFY(record.errorString().isEmpty());

    // The expected machine hive holds exactly the run and entry values, so any extra key written
    // there fails the comparison.
    Values machine = prefixed(runGroup, run);
    machine.insert(prefixed(entryGroup, entry));
    QCOMPARE(valuesOnDisk(sandbox->machineHive()), machine);

    Values user = valuesOnDisk(sandbox->userHive());
    // info is taken out before the comparison because it holds JSON, which is checked on its own
    // below.
    const QByteArray info = user.take(settingsGroup + QStringLiteral("info")).toUtf8();
    QCOMPARE(user, prefixed(settingsGroup, settings));
    // Compact, and the profile as the caller gave it (name already in the run's language).
    const QJsonDocument json = QJsonDocument::fromJson(info);
    // Re-serialising in compact form gives back the same bytes only if the record stored the JSON
    // compact.
    QCOMPARE(json.toJson(QJsonDocument::Compact), info);
    QCOMPARE(json.object(), installation.profile.toJson());
    // QJsonObject keeps its keys sorted, so this alphabetical list pins down exactly six keys.
    QCOMPARE(json.object().keys(),
             (QStringList{"exe", "lang", "mark", "name", "nameEN", "third"}));
    QCOMPARE(json.object().value("name").toString(), installation.profile.name);
}

void tst_InstallRecord::switchTo_data()
{
    QTest::addColumn<bool>("autoRun");
    QTest::newRow("autostart value present: repointed") << true;
    QTest::newRow("no autostart value: none made") << false;
}

void tst_InstallRecord::switchTo()
{
    QFETCH(bool, autoRun);

    QVERIFY(writeEarlierInstallation());
    if (!autoRun) {
        QSettings machine(sandbox->machineHive(), QSettings::IniFormat);
        openHive(machine);
        // The handle is destroyed at the end of this block, and QSettings writes the removal to
        // disk then, before the snapshot below is taken.
        machine.remove(runGroup + QStringLiteral("ZorvaneTK.exe"));
    }
    // Both snapshots are read from disk, so the expected maps start from what the earlier
    // installation actually stored.
    const Values machineBefore = valuesOnDisk(sandbox->machineHive());
    const Values userBefore = valuesOnDisk(sandbox->userHive());

    const QString dir = QStringLiteral("/opt/Apps/ZorvaneTK/3.3.0.59001");
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    QVERIFY2(record.switchTo(dir, QStringLiteral("3.3.0"), QStringLiteral("ZorvaneTK.exe")),
             qPrintable(record.errorString()));

    // Expected hive: the snapshot with only the folder-dependent values changed. DisplayName,
    // Publisher, EstimatedSize and the other programs' keys must stay as they were.
    Values machine = machineBefore;
    if (autoRun)
        machine[runGroup + "ZorvaneTK.exe"] = dir + "/ZorvaneTK.exe RegAutoRun";
    machine[entryGroup + "UninstallString"] = dir + "/uninstall.exe";
    machine[entryGroup + "installDir"] = dir;
    machine[entryGroup + "DisplayVersion"] = "3.3.0";
    machine[entryGroup + "DisplayIcon"] = dir + "/ZorvaneTK.exe";
    QCOMPARE(valuesOnDisk(sandbox->machineHive()), machine);

    Values user = userBefore;
    user[settingsGroup + "InstallDir"] = dir;
    QCOMPARE(valuesOnDisk(sandbox->userHive()), user);
    // hasAutoRun must agree with the hive afterwards: true only in the row that started with a run
    // value.
    QCOMPARE(record.hasAutoRun(QStringLiteral("ZorvaneTK.exe")), autoRun);
}

void tst_InstallRecord::removeLeavesBystanders()
{
    QVERIFY(writeEarlierInstallation());
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    // remove takes the name of the run value, since the program name alone does not give the
    // executable.
    QVERIFY2(record.remove(QStringLiteral("ZorvaneTK.exe")), qPrintable(record.errorString()));

    // Only what other programs keep is left, "ZorvaneTK2" included.
    QCOMPARE(valuesOnDisk(sandbox->machineHive()),
             (Values{{runGroup + "OtherApp.exe", "/opt/Other/OtherApp.exe"},
                     {"Software/Microsoft/Windows/CurrentVersion/Uninstall/ZorvaneTK2/DisplayName", "Neighbour"}}));
    QCOMPARE(valuesOnDisk(sandbox->userHive()), (Values{{"Software/Tessaly/Brindle/Settings/InstallDir", "/opt/Brindle"}}));
    // After removal, the record's own accessors read nothing back either.
    QVERIFY(record.installDir().isEmpty());
    QVERIFY(record.info().isEmpty());
}

// Chooses which operation a row of unwritableHive runs.
enum class Step { WriteInstallation, SwitchTo, Remove };
Q_DECLARE_METATYPE(Step)

void tst_InstallRecord::unwritableHive_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("machineReadOnly");
    QTest::addColumn<bool>("userReadOnly");
    QTest::addColumn<bool>("earlier");

    QTest::newRow("install, machine hive") << Step::WriteInstallation << true << false << true;
    QTest::newRow("install, user hive") << Step::WriteInstallation << false << true << true;
    QTest::newRow("install, both hives") << Step::WriteInstallation << true << true << true;
    // First install: no earlier record exists, so afterwards the record must read as empty.
    QTest::newRow("first install, user hive") << Step::WriteInstallation << false << true << false;
    QTest::newRow("update, machine hive") << Step::SwitchTo << true << false << true;
    QTest::newRow("update, user hive") << Step::SwitchTo << false << true << true;
    QTest::newRow("uninstall, both hives") << Step::Remove << true << true << true;
}

void tst_InstallRecord::unwritableHive()
{
    QFETCH(Step, step);
    QFETCH(bool, machineReadOnly);
    QFETCH(bool, userReadOnly);
    QFETCH(bool, earlier);

    QVERIFY(writeEarlierInstallation(earlier));
    // Byte snapshots taken before the folders turn read-only prove below that no file was
    // replaced.
    const QByteArray machineBytes = bytesOf(sandbox->machineHive());
    const QByteArray userBytes = bytesOf(sandbox->userHive());
    const Values machineBefore = valuesOnDisk(sandbox->machineHive());
    const Values userBefore = valuesOnDisk(sandbox->userHive());

    std::vector<std::unique_ptr<ReadOnlyFolder>> readOnly;
    // Rows where the platform cannot make a folder read-only, for example when running with rights
    // that ignore folder permissions, are skipped.
    const QString unavailable = makeHivesReadOnly(machineReadOnly, userReadOnly, &readOnly);
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));

    {
        // The record lives only inside this block, so anything its destructor tries to store has
        // happened before the bytes are compared.
        InstallRecord record(QStringLiteral("ZorvaneTK"));
        bool stored = true;
        switch (step) {
        case Step::WriteInstallation: {
            Installation next = standardChinese(QStringLiteral("/opt/Apps/ZorvaneTK/3.2.0.07045"));
            // A new display name, so that a write of only the user hive's info would show up in
            // the checks below.
            next.profile.name = QStringLiteral("新名字");
            stored = record.writeInstallation(next);
            break;
        }
        case Step::SwitchTo:
            stored = record.switchTo(QStringLiteral("/opt/Apps/ZorvaneTK/3.3.0.59001"), QStringLiteral("3.3.0"),
                                     QStringLiteral("ZorvaneTK.exe"));
            break;
        case Step::Remove:
            stored = record.remove(QStringLiteral("ZorvaneTK.exe"));
            break;
        }
        QVERIFY(!stored);
        // When both hives are read-only, the machine hive is the one the message must name.
        const QString failed = machineReadOnly ? sandbox->machineHive() : sandbox->userHive();
        QVERIFY2(record.errorString().contains(QDir::toNativeSeparators(failed)), qPrintable(record.errorString()));
    }

    QCOMPARE(bytesOf(sandbox->machineHive()), machineBytes);
    QCOMPARE(bytesOf(sandbox->userHive()), userBytes);
    if (step == Step::Remove)
        return; // a removal promises no way back, only that it says it failed

    // Nothing half-registered, also for whoever reads the record next in this process.
    const InstallRecord next(QStringLiteral("ZorvaneTK"));
    const QString earlierDir = earlier ? QStringLiteral("/opt/Apps/ZorvaneTK/3.1.0.12345") : QString();
    QCOMPARE(next.installDir(), earlierDir);
    QCOMPARE(next.settingsInstallDir(), earlierDir);
    // info holds the Chinese display name only when the earlier installation was written; the
    // rejected new name must not appear.
    QCOMPARE(next.info().contains(QStringLiteral("渲染客户端")), earlier);
    // Comparing the in-process view with the on-disk snapshots catches values left in the shared
    // cache even though the file is untouched.
    QCOMPARE(valuesInProcess(sandbox->machineHive()), machineBefore);
    QCOMPARE(valuesInProcess(sandbox->userHive()), userBefore);
}

void tst_InstallRecord::removeNamesWhatIsLeft_data()
{
    QTest::addColumn<bool>("machineReadOnly");
    QTest::addColumn<bool>("userReadOnly");
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<QList<Part>>("left");

    // Leftovers are expected in the order uninstall entry, autostart value, user settings. A
    // missing run value is not reported as left over.
    QTest::newRow("machine hive") << true << false << true << QList<Part>{Part::UninstallEntry, Part::AutoRunValue};
    QTest::newRow("machine hive, no autostart value") << true << false << false << QList<Part>{Part::UninstallEntry};
    QTest::newRow("user hive") << false << true << true << QList<Part>{Part::UserSettings};
    QTest::newRow("both hives") << true << true << true
                                << QList<Part>{Part::UninstallEntry, Part::AutoRunValue, Part::UserSettings};
}

// What a read-only hive keeps is named with its key and the hive file; the other
// hive is cleared all the same.
void tst_InstallRecord::removeNamesWhatIsLeft()
{
    QFETCH(bool, machineReadOnly);
    QFETCH(bool, userReadOnly);
    QFETCH(bool, autoRun);
    QFETCH(QList<Part>, left);

    QVERIFY(writeEarlierInstallation());
    if (!autoRun) {
        QSettings machine(sandbox->machineHive(), QSettings::IniFormat);
        machine.remove(runGroup + QStringLiteral("ZorvaneTK.exe"));
        // sync() stores the removal now, so the byte snapshot below already lacks the run value.
        machine.sync();
    }
    const QByteArray machineBytes = bytesOf(sandbox->machineHive());
    const QByteArray userBytes = bytesOf(sandbox->userHive());
    std::vector<std::unique_ptr<ReadOnlyFolder>> readOnly;
    const QString unavailable = makeHivesReadOnly(machineReadOnly, userReadOnly, &readOnly);
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));

    InstallRecord record(QStringLiteral("ZorvaneTK"));
    // Any read-only hive makes remove report failure, even though the other hive is still cleared.
    QVERIFY(!record.remove(QStringLiteral("ZorvaneTK.exe")));
    const QString machineFile = QDir::toNativeSeparators(sandbox->machineHive());
    const QString userFile = QDir::toNativeSeparators(sandbox->userHive());
    // The key each kind of part must be reported under, in registry notation, and the hive file
    // that kept it.
    const QMap<Part, QPair<QString, QString>> where{
        {Part::UninstallEntry,
         {QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK"),
          machineFile}},
        {Part::AutoRunValue,
         {QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ZorvaneTK.exe"),
          machineFile}},
        {Part::UserSettings, {QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK"), userFile}},
    };
    QList<Part> parts;
    const QList<InstallRecord::Leftover> leftovers = record.leftovers();
    for (const InstallRecord::Leftover &leftover : leftovers) {
        parts << leftover.part;
        QCOMPARE(leftover.key, where.value(leftover.part).first);
        // The reason must be exactly the hive file's native path followed by " cannot be written".
        QCOMPARE(leftover.reason, where.value(leftover.part).second + QStringLiteral(" cannot be written"));
        // Each leftover key must also appear in the error text shown to the user.
        QVERIFY2(record.errorString().contains(leftover.key), qPrintable(record.errorString()));
    }
    QCOMPARE(parts, left);

    // A read-only hive keeps its bytes, while a writable one loses this program's values but keeps
    // those of other programs.
    if (machineReadOnly) {
        QCOMPARE(bytesOf(sandbox->machineHive()), machineBytes);
    } else {
        const Values machine = valuesOnDisk(sandbox->machineHive());
        QVERIFY(!machine.contains(runGroup + QStringLiteral("ZorvaneTK.exe")));
        QVERIFY(!machine.contains(entryGroup + QStringLiteral("installDir")));
        QVERIFY(machine.contains(runGroup + QStringLiteral("OtherApp.exe")));
    }
    if (userReadOnly)
        QCOMPARE(bytesOf(sandbox->userHive()), userBytes);
    else
        QCOMPARE(valuesOnDisk(sandbox->userHive()), (Values{{"Software/Tessaly/Brindle/Settings/InstallDir", "/opt/Brindle"}}));
}

QTEST_GUILESS_MAIN(tst_InstallRecord)
#include "tst_installrecord.moc"
