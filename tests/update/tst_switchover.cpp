/*
 * Drives SwitchOver in process against an installation that install() writes into a sandbox: the
 * install record, a foreign Run value, and Start-menu and desktop links. The registry is read as
 * the flattened contents of the two hive INI files and the links as a map from path to symlink
 * target. Each test takes both before apply() and compares them afterwards, where only the entries
 * the switch-over repoints may differ. install() sets BaseWidget's static exe, third and chinese,
 * and cleanup restores them so one row cannot leak into the next. Checks that need wrestool are
 * skipped without it.
 */
#include "basewidget.h"
#include "installrecord.h"
#include "iconjudge.h"
#include "sandbox.h"
#include "shortcuts.h"
#include "switchover.h"

#include <QDirIterator>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

// The switch-over as the installed machine sees it: the registry hives and the
// links are read whole before and after, and only the values and links that the
// update repoints may differ. Partner icons are judged by wrestool.
class tst_SwitchOver : public QObject
{
    Q_OBJECT

private slots:
    // Q_INIT_RESOURCE(update) makes the resources of "update" available before any test reads
    // them.
    void initTestCase();
    void init();
    void cleanup();

    void recordAndLinks_data();
    void recordAndLinks();
    void partnerIcons_data();
    void partnerIcons();
    void renameFailureAndRetry();
    void recordThatCannotBeStored();
    void permissionsOnlyForAProductFolder_data();
    void permissionsOnlyForAProductFolder();

private:
    void install(const QString &exe, const QString &third, bool chinese, bool autoRun, bool menu);
    QMap<QString, QString> registry() const;
    QMap<QString, QString> links() const;
    QString writeNew(const QString &relative, const QByteArray &data) const;

    QScopedPointer<Sandbox> sandbox;
    QString product;
    QString oldDir;
    QString newDir;
    // Set by install() to the Chinese or English product name, then passed to Shortcuts and
    // SwitchOver.
    QString name;
};

namespace {

const QString chineseName = QStringLiteral("佐凡渲染");
const QString englishName = QStringLiteral("Zorvane Render");
// Same form as the keys registry() builds: hive label, colon, then the QSettings key with slashes.
const char uninstallPrefix[] = "HKLM:Software/Microsoft/Windows/CurrentVersion/Uninstall/";
const char runPrefix[] = "HKLM:Software/Microsoft/Windows/CurrentVersion/Run/";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixtures are read from the source tree, not the build tree.
QString fixture(const QString &relative)
{
    return Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/") + relative;
}

} // namespace

void tst_SwitchOver::initTestCase()
{
    Q_INIT_RESOURCE(update);
}

void tst_SwitchOver::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // A space in the folder, as under "Program Files": the Run value is then quoted.
    product = sandbox->path(QStringLiteral("Program Files/Zorvane/ZorvaneTK"));
    // Stored in native form because the record holds that form and expected registry values are
    // compared as plain strings.
    oldDir = QDir::toNativeSeparators(product + QStringLiteral("/1.0.0.11111"));
    newDir = QDir::toNativeSeparators(product + QStringLiteral("/1.1.0.22222"));
}

void tst_SwitchOver::cleanup()
{
    sandbox.reset();
    // BaseWidget's values are static and outlive each test, so they are reset to the state a fresh
    // run starts from.
    BaseWidget::exe.clear();
    BaseWidget::third.clear();
    BaseWidget::chinese = true;
}

// What the installer leaves: the record and the links of the old folder.
void tst_SwitchOver::install(const QString &exe, const QString &third, bool chinese, bool autoRun, bool menu)
{
    // Set before anything else so BaseWidget::productKey() and everything later in the row see
    // this row's values.
    BaseWidget::exe = exe;
    BaseWidget::third = third;
    BaseWidget::chinese = chinese;
    name = chinese ? chineseName : englishName;
    InstallRecord record(BaseWidget::productKey());
    InstallRecord::Installation installation;
    // The English install carries "en_us" in the profile; the Chinese one leaves that field empty.
    installation.profile = {exe, name, englishName, third, QStringLiteral("official"),
                            chinese ? QString() : QStringLiteral("en_us")};
    installation.chinese = chinese;
    installation.version = QStringLiteral("1.0.0");
    installation.installDir = oldDir;
    installation.autoRun = autoRun;
    QVERIFY2(record.writeInstallation(installation), qPrintable(record.errorString()));
    // Another program's autostart value, which must stay.
    QScopedPointer<QSettings> run(InstallRecord::openRunKey(nullptr));
    run->setValue(QStringLiteral("Other.exe"), QStringLiteral("other"));
    run->sync();

    Shortcuts links(name, chinese);
    const QString client = InstallRecord::clientPath(oldDir, exe);
    if (menu)
        QVERIFY(links.createMenu(client, InstallRecord::uninstallerPath(oldDir)));
    QVERIFY(links.createDesktop(client));
    // This content is checked again at the end of recordAndLinks to show the old folder was not
    // touched.
    sandbox->writeFile(QDir::fromNativeSeparators(client), "old client");
}

QMap<QString, QString> tst_SwitchOver::registry() const
{
    QMap<QString, QString> values;
    const QList<QPair<QString, QString>> hives = {{QStringLiteral("HKLM"), sandbox->machineHive()},
                                                  {QStringLiteral("HKCU"), sandbox->userHive()}};
    for (const auto &hive : hives) {
        QSettings ini(hive.second, QSettings::IniFormat);
        // Read as UTF-8 so the Chinese display name compares equal before and after.
        ini.setIniCodec("UTF-8");
        const QStringList keys = ini.allKeys();
        for (const QString &key : keys)
            values.insert(hive.first + QLatin1Char(':') + key, ini.value(key).toString());
    }
    return values;
}

QMap<QString, QString> tst_SwitchOver::links() const
{
    QMap<QString, QString> result;
    for (const auto location : {QStandardPaths::ApplicationsLocation, QStandardPaths::DesktopLocation}) {
        const QString root = QStandardPaths::writableLocation(location);
        // System is included so a symlink whose target is missing is still listed; every entry
        // that is not a symlink, folder or plain file, maps to "(folder)".
        QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            result.insert(path, it.fileInfo().isSymLink() ? it.fileInfo().symLinkTarget() : QStringLiteral("(folder)"));
        }
    }
    return result;
}

QString tst_SwitchOver::writeNew(const QString &relative, const QByteArray &data) const
{
    // Returns the written path, empty on failure, which callers test with isEmpty where it
    // matters.
    return sandbox->writeFile(QDir::fromNativeSeparators(newDir) + QLatin1Char('/') + relative, data);
}

void tst_SwitchOver::recordAndLinks_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("third");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<bool>("menu");
    QTest::newRow("standard, Chinese") << "ZorvaneTK.exe" << "" << true << true << true;
    QTest::newRow("own client name, English") << "Zorvane.exe" << "" << false << true << true;
    QTest::newRow("no autostart value") << "ZorvaneTK.exe" << "" << true << false << true;
    QTest::newRow("no Start-menu folder") << "ZorvaneTK.exe" << "" << false << true << false;
    QTest::newRow("partner key") << "Pintorel.exe" << "Pintorel" << true << true << true;
}

void tst_SwitchOver::recordAndLinks()
{
    QFETCH(QString, exe);
    QFETCH(QString, third);
    QFETCH(bool, chinese);
    QFETCH(bool, autoRun);
    QFETCH(bool, menu);
    // Only the partner row needs wrestool; the other rows run without it.
    if (!third.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("wrestool")).isEmpty())
        QSKIP("needs wrestool (icoutils)");

    install(exe, third, chinese, autoRun, menu);
    const QMap<QString, QString> registryBefore = registry();
    const QMap<QString, QString> linksBefore = links();
    // The package ships the client as ZorvaneTK.exe; a partner client must take an icon.
    QVERIFY(!writeNew(QStringLiteral("ZorvaneTK.exe"), readAll(fixture(QStringLiteral("pe/pe32.exe")))).isEmpty());
    writeNew(QStringLiteral("uninstall.exe"), "uninstaller");

    SwitchOver step(newDir, QStringLiteral("1.1.0"), name);
    // The new folder holds only the package's files; apply() must rename the client, set its icon
    // where needed, and repoint the record and links.
    QCOMPARE(step.apply(), SwitchOver::Done);

    const QString key = BaseWidget::productKey();
    const QString client = InstallRecord::clientPath(newDir, exe);
    QVERIFY(QFileInfo(client).isExecutable());
    // The shipped ZorvaneTK.exe may remain only when it already is the recorded client name;
    // otherwise it must have been renamed away.
    QVERIFY(!QFileInfo::exists(newDir + QStringLiteral("/ZorvaneTK.exe")) || exe == QLatin1String("ZorvaneTK.exe"));

    // The expected map starts from the earlier state, so any key added or removed besides the
    // overrides below fails the comparison.
    QMap<QString, QString> expected = registryBefore;
    const QString entry = QLatin1String(uninstallPrefix) + key + QLatin1Char('/');
    expected[entry + "UninstallString"] = InstallRecord::uninstallerPath(newDir);
    expected[entry + "installDir"] = newDir;
    expected[entry + "DisplayVersion"] = QStringLiteral("1.1.0");
    expected[entry + "DisplayIcon"] = client;
    expected[QStringLiteral("HKCU:Software/Tessaly/%1/Settings/InstallDir").arg(key)] = newDir;
    if (autoRun)
        expected[QLatin1String(runPrefix) + exe] = QLatin1Char('"') + client + QStringLiteral("\" RegAutoRun");
    QCOMPARE(registry(), expected);
    QVERIFY(registryBefore.contains(entry + "DisplayName")); // the installer's values are really there

    QMap<QString, QString> expectedLinks = linksBefore;
    Shortcuts shortcuts(name, chinese);
    // The Start-menu links exist only when install() created them, and only then are they
    // repointed.
    if (menu) {
        expectedLinks[shortcuts.startLink()] = client;
        expectedLinks[shortcuts.uninstallLink()] = InstallRecord::uninstallerPath(newDir);
    }
    expectedLinks[shortcuts.desktopLink()] = client;
    QCOMPARE(links(), expectedLinks);
    // The old folder stays as it was.
    QCOMPARE(readAll(InstallRecord::clientPath(oldDir, exe)), QByteArray("old client"));
}

void tst_SwitchOver::partnerIcons_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<QList<int>>("sizes");
    // Widths in the order IconJudge::images32 reports them; rows with fewer images list only the
    // sizes their icon holds.
    const QList<int> all = {128, 64, 48, 32, 24, 20, 16};
    QTest::newRow("Pintorel") << "Pintorel" << all;
    QTest::newRow("Quorrin") << "Quorrin" << all;
    QTest::newRow("KRender") << "KRender" << all;
    QTest::newRow("TW: one image") << "TW" << QList<int>({128});
    QTest::newRow("URender") << "URender" << all;
    QTest::newRow("RB") << "RB" << all;
    QTest::newRow("VLN: no 20") << "VLN" << QList<int>({128, 64, 48, 32, 24, 16});
    QTest::newRow("FSQ") << "FSQ" << all;
    QTest::newRow("WEP") << "WEP" << all;
}

void tst_SwitchOver::partnerIcons()
{
    QFETCH(QString, third);
    QFETCH(QList<int>, sizes);
    if (QStandardPaths::findExecutable(QStringLiteral("wrestool")).isEmpty())
        QSKIP("needs wrestool (icoutils)");

    install(QStringLiteral("Partner.exe"), third, true, true, true);
    writeNew(QStringLiteral("ZorvaneTK.exe"), readAll(fixture(QStringLiteral("pe/pe32.exe"))));
    QCOMPARE(SwitchOver(newDir, QStringLiteral("1.1.0"), name).apply(), SwitchOver::Done);

    const QByteArray icon = readAll(SwitchOver::iconResource(third));
    // The partner icon is also left in the new folder as ZV.ico, byte for byte as the resource.
    QCOMPARE(readAll(newDir + QStringLiteral("/ZV.ico")), icon);
    const QList<IconJudge::Image> images = IconJudge::images32(icon);
    QList<int> widths;
    for (const IconJudge::Image &image : images)
        widths << image.width;
    QCOMPARE(widths, sizes);

    // The updater walks the icon file backwards: identifier k receives the k-th
    // image, and identifiers past the last image repeat it.
    const QString client = newDir + QStringLiteral("/Partner.exe");
    for (int id = 1; id <= 7; ++id) {
        // With seven images, id 1 gives slot 6 and image 0, and id 7 gives slot 0 and image 6.
        // With VLN's six images, ids 1 and 2 both get image 0 (128), and id 7 gets image 5 (16).
        // With TW's single image, every id gets image 0.
        const int slot = 7 - id;
        const int reversed = qMin(slot, images.size() - 1);
        QCOMPARE(IconJudge::exeIcon(client, id), images.at(images.size() - 1 - reversed).data);
    }
}

void tst_SwitchOver::renameFailureAndRetry()
{
    // An English install with a partner client name and the KRender icon; no client has been
    // written to the new folder yet.
    install(QStringLiteral("Partner.exe"), QStringLiteral("KRender"), false, true, true);
    const QMap<QString, QString> registryBefore = registry();
    const QMap<QString, QString> linksBefore = links();

    // Nothing shipped under the package's name: the rename fails, nothing changes.
    QCOMPARE(SwitchOver(newDir, QStringLiteral("1.1.0"), name).apply(), SwitchOver::RenameFailed);
    QCOMPARE(registry(), registryBefore);
    QCOMPARE(links(), linksBefore);

    // A client that takes no icon: renamed, then the icon fails; still nothing registered.
    writeNew(QStringLiteral("ZorvaneTK.exe"), "not a Windows program");
    // The client was renamed before the icon step failed, so Partner.exe now exists, yet the
    // registry and links must still be as before.
    QCOMPARE(SwitchOver(newDir, QStringLiteral("1.1.0"), name).apply(), SwitchOver::IconFailed);
    QVERIFY(QFileInfo::exists(newDir + QStringLiteral("/Partner.exe")));
    QCOMPARE(registry(), registryBefore);
    QCOMPARE(links(), linksBefore);

    // The retry downloads the client again into the same folder: the earlier
    // run's renamed client gives way, and the update completes.
    if (QStandardPaths::findExecutable(QStringLiteral("wrestool")).isEmpty())
        QSKIP("needs wrestool (icoutils)");
    const QByteArray pe = readAll(fixture(QStringLiteral("pe/pe32.exe")));
    writeNew(QStringLiteral("ZorvaneTK.exe"), pe);
    QCOMPARE(SwitchOver(newDir, QStringLiteral("1.1.0"), name).apply(), SwitchOver::Done);
    // The freshly shipped ZorvaneTK.exe replaced the earlier renamed client rather than being left
    // beside it.
    QVERIFY(!QFileInfo::exists(newDir + QStringLiteral("/ZorvaneTK.exe")));
    QCOMPARE(readAll(newDir + QStringLiteral("/Partner.exe")).size() > 0, true);
    QVERIFY(readAll(newDir + QStringLiteral("/Partner.exe")) != pe); // its icons were replaced
    InstallRecord record(BaseWidget::productKey());
    // Only this successful run moves the record to the new folder.
    QCOMPARE(record.installDir(), newDir);

    // In the registered folder the client is never replaced.
    writeNew(QStringLiteral("ZorvaneTK.exe"), pe);
    QCOMPARE(SwitchOver(newDir, QStringLiteral("1.1.0"), name).apply(), SwitchOver::RenameFailed);
}

void tst_SwitchOver::recordThatCannotBeStored()
{
    install(QStringLiteral("ZorvaneTK.exe"), QString(), true, true, true);
    const QMap<QString, QString> machineBefore = registry();
    const QMap<QString, QString> linksBefore = links();
    writeNew(QStringLiteral("ZorvaneTK.exe"), "client");
    // The per-user hive cannot be stored: a folder stands in its place.
    QVERIFY(QFile::remove(sandbox->userHive()));
    QVERIFY(QDir().mkpath(sandbox->userHive()));

    SwitchOver step(newDir, QStringLiteral("1.1.0"), name);
    QCOMPARE(step.apply(), SwitchOver::RecordFailed);
    QVERIFY(!step.errorString().isEmpty());
    QMap<QString, QString> machineAfter = registry();
    // Only values present before are compared, and only in the machine hive; a key added there
    // would not fail this loop.
    for (auto it = machineBefore.cbegin(); it != machineBefore.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("HKLM:")))
            QCOMPARE(machineAfter.value(it.key()), it.value());
    }
    QCOMPARE(links(), linksBefore);
}

void tst_SwitchOver::permissionsOnlyForAProductFolder_data()
{
    QTest::addColumn<QString>("folder"); // holds the old and the new version
    QTest::addColumn<bool>("opened");
    QTest::newRow("product folder") << "Program Files/Zorvane/ZorvaneTK" << true;
    // A product folder whose name is not the product key must keep its files' permissions.
    QTest::newRow("folder not named after the product key") << "Program Files/Zorvane/Clients" << false;
}

void tst_SwitchOver::permissionsOnlyForAProductFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, opened);
    // Replaced before install() so the old and new folders both lie under the row's folder.
    product = sandbox->path(folder);
    oldDir = QDir::toNativeSeparators(product + QStringLiteral("/1.0.0.11111"));
    newDir = QDir::toNativeSeparators(product + QStringLiteral("/1.1.0.22222"));
    install(QStringLiteral("ZorvaneTK.exe"), QString(), true, false, false);
    QVERIFY(!writeNew(QStringLiteral("ZorvaneTK.exe"), "new client").isEmpty());
    writeNew(QStringLiteral("uninstall.exe"), "uninstaller");
    const QByteArray bystander = QFile::encodeName(sandbox->writeFile(product + QStringLiteral("/notes.txt"), "kept"));
    // The bystander starts read-only for its owner, so a change of mode by apply() is visible.
    QCOMPARE(::chmod(bystander.constData(), 0400), 0);

    SwitchOver step(newDir, QStringLiteral("1.1.0"), chineseName);
    QCOMPARE(step.apply(), SwitchOver::Done);
    struct stat st;
    QCOMPARE(::lstat(bystander.constData(), &st), 0);
    // In the product folder the owner's write bit must now be set; elsewhere the mode, including
    // the special bits kept by 07777, must still be exactly 0400.
    if (opened)
        QVERIFY(st.st_mode & S_IWUSR); // the desktop user may change what lies there
    else
        QCOMPARE(st.st_mode & 07777, mode_t(0400));
}

QTEST_MAIN(tst_SwitchOver)
#include "tst_switchover.moc"
