// Start-up: the base folder of a previous installation, and the decisions of a
// real start from a package folder (prompts, edition conflict, overwrite,
// ending a running client, installing at once) through the start-up probe; the
// real program's silent ends.

#include "profilefixture.h"
#include "sandbox.h"
#include "startup.h"
#include "zipwriter.h"

#include "platform/registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopedPointer>
#include <QSettings>
#include <QTest>

#include <memory>

class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void baseOf_data();
    void baseOf();
    void decisions_data();
    void decisions();
    void secondInstanceEnds();
    void missingVersionEndsWithoutWindow();
    void damagedPackageIsNamedBeforeExtraction_data();
    void damagedPackageIsNamedBeforeExtraction();
    void recordedFolderOutOfPlaceIsIgnored_data();
    void recordedFolderOutOfPlaceIsIgnored();

private:
    // Writes the profile files into sandbox "pkg", a "version" file holding "3.2" in quotes
    // (unless withVersion is false), and files.zip with three entries: bin/, bin/render.dll and
    // the client. The path it returns is the package folder.
    QString makePackage(const ProfileFixture &profile, bool withVersion = true);
    // Runs installprobe from the package, answering "ok"; its JSON report.
    QJsonObject runProbe(const QString &package);
    // Writes InstallDir and ThirdPart under the product's Settings key. sync() makes sure the
    // values are stored before a separate process reads them.
    void recordPrevious(const QString &productKey, const QString &installDir, const QString &thirdPart);

    // A fresh sandbox per test function, so records and files never carry over.
    std::unique_ptr<Sandbox> sandbox;
};

void tst_Startup::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Startup::cleanup()
{
    sandbox.reset();
}

QString tst_Startup::makePackage(const ProfileFixture &profile, bool withVersion)
{
    const QString dir = sandbox->path(QStringLiteral("pkg"));
    profile.writePackage(dir);
    if (withVersion)
        sandbox->writeFile(QStringLiteral("pkg/version"), "\"3.2\"\n");
    ZipWriter zip;
    zip.addDir("bin/");
    zip.addFile("bin/render.dll", "render");
    // A profile that names no plain client gets the shipped name, so the archive
    // itself stays sound.
    zip.addFile(profile.exe.isEmpty() || profile.exe.contains(QLatin1Char('/')) ? QByteArray("ZorvaneTK.exe")
                                                                                : profile.exe.toUtf8(),
                "client");
    zip.save(dir + QStringLiteral("/files.zip"));
    return dir;
}

void tst_Startup::recordPrevious(const QString &productKey, const QString &installDir, const QString &thirdPart)
{
    QScopedPointer<QSettings> settings(Platform::openRegistryKey(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\%1\\Settings").arg(productKey)));
    settings->setValue(QStringLiteral("InstallDir"), installDir);
    settings->setValue(QStringLiteral("ThirdPart"), thirdPart);
    settings->sync();
}

void tst_Startup::baseOf_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("base");

    // The base is two levels above the recorded folder: C:/A/B/C gives C:/A. It never goes above a
    // drive or the root, so C:\X gives C:/. Separators come out as '/'.
    QTest::newRow("C:/A/B/C") << "C:/A/B/C" << "C:/A";
    QTest::newRow("Windows separators") << "C:\\Apps\\ZorvaneTK\\3.2.07045" << "C:/Apps";
    QTest::newRow("trailing separator") << "C:/A/B/C/" << "C:/A";
    QTest::newRow("one level below a drive") << "C:\\X" << "C:/";
    QTest::newRow("drive root") << "C:/" << "C:/";
    QTest::newRow("POSIX version folder") << "/opt/Zorvane/ZorvaneTK/3.2.07045" << "/opt/Zorvane";
    QTest::newRow("one level below the root") << "/X" << "/";
}

void tst_Startup::baseOf()
{
    QFETCH(QString, previous);
    QFETCH(QString, base);
    QCOMPARE(Startup::baseOf(previous), base);
}

void tst_Startup::decisions_data()
{
    QTest::addColumn<QString>("third");      // of the package
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("previous");      // an "InstallDir" is recorded
    QTest::addColumn<QString>("thirdPart");  // recorded edition
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("prompt");     // "", "conflict" or "question"
    QTest::addColumn<bool>("proceeds");
    QTest::addColumn<bool>("installing");

    QTest::newRow("first installation")
        << "" << "zh_cn" << false << "" << "ok" << "" << true << false;
    QTest::newRow("first installation, partner")
        << "Lumio" << "zh_cn" << false << "" << "ok" << "" << true << false;
    QTest::newRow("over standard, OK")
        << "" << "zh_cn" << true << "" << "ok" << "question" << true << true;
    QTest::newRow("over standard, Cancel")
        << "" << "zh_cn" << true << "" << "cancel" << "question" << false << false;
    // "close" means closing the box, which must count like Cancel; this row also covers the
    // English prompt.
    QTest::newRow("over standard, closed")
        << "" << "en_us" << true << "" << "close" << "question" << false << false;
    // A partner package over a recorded standard edition gets the conflict box and stops, even
    // when the answer is OK.
    QTest::newRow("partner over standard")
        << "Lumio" << "zh_cn" << true << "" << "ok" << "conflict" << false << false;
    QTest::newRow("partner over standard, english")
        << "Lumio" << "en_us" << true << "" << "ok" << "conflict" << false << false;
    QTest::newRow("partner over partner, OK")
        << "Lumio" << "zh_cn" << true << "Lumio" << "ok" << "question" << true << true;
    QTest::newRow("standard over partner, OK")
        << "" << "zh_cn" << true << "Lumio" << "ok" << "question" << true << true;
    QTest::newRow("Pintorel never conflicts")
        << "Pintorel" << "zh_cn" << true << "" << "ok" << "question" << true << true;
}

void tst_Startup::decisions()
{
    QFETCH(QString, third);
    QFETCH(QString, lang);
    QFETCH(bool, previous);
    QFETCH(QString, thirdPart);
    QFETCH(QString, answer);
    QFETCH(QString, prompt);
    QFETCH(bool, proceeds);
    QFETCH(bool, installing);

    ProfileFixture profile;
    profile.third = third;
    profile.lang = lang;
    // A fixed client name, so the fake running processes below carry the name start-up looks for.
    profile.exe = QStringLiteral("ZorvaneProbeClient.exe");
    const QString package = makePackage(profile);
    // Places the probe program with the package. An empty path means the probe was not built.
    const QString probe = sandbox->installProgram(QStringLiteral("installprobe"), package);
    QVERIFY2(!probe.isEmpty(), "installprobe not built");
    const QString key = third == QLatin1String("Pintorel") ? QStringLiteral("ZorvanePN") : QStringLiteral("ZorvaneTK");
    const QString base = sandbox->path(QStringLiteral("sys/opt/Base"));
    // The recorded folder is base/key/3.1.12345, so the base derived from it is sys/opt/Base, and
    // a new installation goes to base/key/3.2.*.
    if (previous)
        recordPrevious(key, base + QLatin1Char('/') + key + QStringLiteral("/3.1.12345"), thirdPart);

    // A running client, to see whether start-up ends it: with an installation
    // recorded, the one in its product folder, while a program of the same name
    // elsewhere is not ours and runs on. Without one, any client of that name.
    const QString clientPath = previous ? base + QLatin1Char('/') + key + QStringLiteral("/3.1.12345/") + profile.exe
                                        : sandbox->path(QStringLiteral("client/") + profile.exe);
    const QString strangerPath = sandbox->path(QStringLiteral("vendor/") + profile.exe);
    for (const QString &path : {clientPath, strangerPath}) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A copy of /bin/sleep under the client's name gives a process with that name that runs
        // for 60 seconds.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
    }
    QProcess client, stranger;
    client.start(clientPath, {QStringLiteral("60")});
    QVERIFY(client.waitForStarted());
    if (previous) {
        stranger.start(strangerPath, {QStringLiteral("60")});
        QVERIFY(stranger.waitForStarted());
    }

    QProcess run;
    run.setWorkingDirectory(package);
    // The answer is passed as the probe's argument; the probe gives it to whatever prompt start-up
    // shows.
    run.start(probe, {answer});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    const QByteArray output = run.readAllStandardOutput().trimmed();
    // Only the last line of standard output is the JSON report; earlier lines may be other output.
    const QJsonObject report = QJsonDocument::fromJson(output.mid(output.lastIndexOf('\n') + 1)).object();
    QVERIFY2(!report.isEmpty(), output.constData());

    // Any language other than en_us expects the Chinese texts.
    const bool chinese = lang != QLatin1String("en_us");
    const QJsonArray prompts = report.value(QLatin1String("prompts")).toArray();
    if (prompt.isEmpty()) {
        QVERIFY(prompts.isEmpty());
    } else {
        QCOMPARE(prompts.size(), 1);
        const QJsonObject box = prompts.first().toObject();
        const QString expectedText =
            prompt == QLatin1String("conflict")
                ? (chinese ? QStringLiteral("已安装通用版客户端，请卸载后安装！")
                           : QStringLiteral("The general version of the client has been installed, please "
                                            "install it after uninstall!"))
                : (chinese ? QStringLiteral("客户端已安装，是否覆盖安装？")
                           : QStringLiteral("The client has been installed, whether or not to cover the "
                                            "installation?"));
        QCOMPARE(box.value(QLatin1String("text")).toString(), expectedText);
        QCOMPARE(box.value(QLatin1String("title")).toString(), chinese ? QStringLiteral("提示") : QStringLiteral("Prompt"));
        // Only the overwrite question offers Cancel; the conflict box has OK alone.
        QCOMPARE(box.value(QLatin1String("cancelShown")).toBool(), prompt == QLatin1String("question"));
    }
    QCOMPARE(report.value(QLatin1String("proceeds")).toBool(), proceeds);
    QCOMPARE(report.value(QLatin1String("installing")).toBool(), installing);

    // The client is ended exactly when start-up got past the questions.
    const bool ended = client.waitForFinished(proceeds ? 5000 : 300);
    QCOMPARE(ended, proceeds);
    if (!ended) {
        // A client that was rightly left running is killed here so it does not outlive the test.
        client.kill();
        client.waitForFinished();
    }
    if (previous) {
        // The installer waits for what it ended, so a wrong kill has happened by now.
        QVERIFY(!stranger.waitForFinished(0));
        stranger.kill();
        stranger.waitForFinished();
    }

    if (installing) {
        const QString target = report.value(QLatin1String("targetDir")).toString();
        // The target is base/key/3.2 followed by a suffix, so a new version folder sits beside the
        // recorded 3.1 one.
        QVERIFY2(target.startsWith(QDir::toNativeSeparators(base + QLatin1Char('/') + key + QStringLiteral("/3.2."))),
                 qPrintable(target));
        // 3 matches the three entries makePackage puts in files.zip.
        QCOMPARE(report.value(QLatin1String("extracted")).toArray().size(), 3);
        QVERIFY(QFile::exists(target + QStringLiteral("/bin/render.dll")));
        QVERIFY(QFile::exists(target + QLatin1Char('/') + profile.exe));
        QCOMPARE(report.value(QLatin1String("progress")).toInt(), 10); // started; the probe stops there
    }
}

void tst_Startup::secondInstanceEnds()
{
    const QString package = makePackage(ProfileFixture());
    const QString install = sandbox->installProgram(QStringLiteral("install"), package);
    QVERIFY2(!install.isEmpty(), "install not built");

    QProcess first;
    first.setWorkingDirectory(package);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(install, QStringList());
    QVERIFY(first.waitForStarted());
    // The first one takes the suite's key (a socket in the sandbox's temporary
    // folder), shows its window and waits.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir::tempPath() + QStringLiteral("/ferrolin_install")), 10000);

    // The second start finds the key taken, reports "server exist" and ends with code 0.
    QProcess second;
    second.setWorkingDirectory(package);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(install, QStringList());
    const bool ended = second.waitForFinished(10000);
    // The first instance is killed before the checks, so a failed check cannot leave it running.
    first.kill();
    first.waitForFinished();
    QVERIFY(ended);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAll().contains("server exist"));
}

void tst_Startup::missingVersionEndsWithoutWindow()
{
    const QString package = makePackage(ProfileFixture(), false);
    const QString install = sandbox->installProgram(QStringLiteral("install"), package);
    QVERIFY2(!install.isEmpty(), "install not built");

    QProcess run;
    run.setWorkingDirectory(package);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(install, QStringList());
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    // Without a version file, the program only logs "no version text" and ends normally, with no
    // installation folder created.
    QVERIFY(run.readAll().contains("no version text"));
    QVERIFY(!QDir(sandbox->path(QStringLiteral("sys/opt/Zorvane"))).exists());
}

// Returns an empty object when the probe is not built, times out, or exits nonzero. Callers treat
// empty as failure.
QJsonObject tst_Startup::runProbe(const QString &package)
{
    const QString probe = sandbox->installProgram(QStringLiteral("installprobe"), package);
    if (probe.isEmpty())
        return QJsonObject();
    QProcess run;
    run.setWorkingDirectory(package);
    run.start(probe, {QStringLiteral("ok")});
    if (!run.waitForFinished(30000) || run.exitCode() != 0)
        return QJsonObject();
    const QByteArray output = run.readAllStandardOutput().trimmed();
    return QJsonDocument::fromJson(output.mid(output.lastIndexOf('\n') + 1)).object();
}

void tst_Startup::damagedPackageIsNamedBeforeExtraction_data()
{
    QTest::addColumn<QString>("key");     // what the package gets wrong
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("part");    // what the message names

    QTest::newRow("exe climbs out") << "exe" << "../../../../../x.exe" << "zh_cn" << "ZV.ini \"exe\"";
    QTest::newRow("empty ZV.ini") << "ZV.ini" << "" << "zh_cn" << "ZV.ini \"exe\"";
    // In C++ this is a backslash and 'n', the escaped form of a newline as it would appear in
    // ZV.ini.
    QTest::newRow("name with a newline") << "name" << "a\\nb" /* as ZV.ini escapes it */ << "zh_cn" << "ZV.ini \"name\"";
    QTest::newRow("English name with a separator") << "nameEN" << "a/b" << "en_us" << "ZV.ini \"nameEN\"";
    QTest::newRow("third is dot-dot") << "third" << ".." << "zh_cn" << "ZV.ini \"third\"";
    QTest::newRow("version climbs out") << "version" << "../3.2" << "en_us" << "\"version\"";
    // 300 nines: a version text longer than start-up accepts.
    QTest::newRow("version too long") << "version" << QString(300, QLatin1Char('9')) << "zh_cn" << "\"version\"";
}

void tst_Startup::damagedPackageIsNamedBeforeExtraction()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, lang);
    QFETCH(QString, part);

    ProfileFixture profile;
    profile.lang = lang;
    // The version and ZV.ini rows are handled after makePackage, because they overwrite files it
    // has just written.
    if (key == QLatin1String("exe"))
        profile.exe = value;
    else if (key == QLatin1String("name"))
        profile.name = value;
    else if (key == QLatin1String("nameEN"))
        profile.nameEN = value;
    else if (key == QLatin1String("third"))
        profile.third = value;
    const QString package = makePackage(profile);
    if (key == QLatin1String("version"))
        sandbox->writeFile(QStringLiteral("pkg/version"), value.toUtf8());
    if (key == QLatin1String("ZV.ini"))
        sandbox->writeFile(QStringLiteral("pkg/ZV.ini"), QByteArray());

    const QJsonObject report = runProbe(package);
    QVERIFY(!report.isEmpty());
    QCOMPARE(report.value(QLatin1String("proceeds")).toBool(), false);
    const QJsonArray prompts = report.value(QLatin1String("prompts")).toArray();
    QCOMPARE(prompts.size(), 1);
    const QString text = prompts.first().toObject().value(QLatin1String("text")).toString();
    // The message must call the package damaged in the profile's language and name the faulty
    // field.
    QVERIFY2(text.contains(lang == QLatin1String("en_us") ? QStringLiteral("damaged") : QStringLiteral("损坏")),
             qPrintable(text));
    QVERIFY2(text.contains(part), qPrintable(text));
    // Nothing was extracted, registered or made anywhere.
    QVERIFY(!QFileInfo::exists(sandbox->path(QStringLiteral("sys/opt"))));
    QVERIFY(!QFileInfo::exists(sandbox->machineHive()));
    // The file the "exe climbs out" row points at must not appear at the sandbox root.
    QVERIFY(!QFileInfo::exists(sandbox->path(QStringLiteral("x.exe"))));
}

void tst_Startup::recordedFolderOutOfPlaceIsIgnored_data()
{
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<bool>("ignored");

    QTest::newRow("file-system root") << "/" << true;
    QTest::newRow("drive root") << "C:\\" << true;
    QTest::newRow("home") << "HOME" << true;
    QTest::newRow("relative") << "Apps/ZorvaneTK/3.1.12345" << true;
    QTest::newRow("base would be the root") << "/ZorvaneTK/3.1.12345" << true;
    QTest::newRow("ordinary version folder") << "SANDBOX/Apps/ZorvaneTK/3.1.12345" << false;
    // A plain ".." that stays inside the sandbox is accepted: old/.. collapses to Apps.
    QTest::newRow("'..' segments") << "SANDBOX/Apps/old/../ZorvaneTK/3.1.12345" << false;
    // Apps/up leads to the root: its ".." is the root, whatever the text says.
    QTest::newRow("'..' after a link to the root") << "SANDBOX/Apps/up/../ZorvaneTK/3.1.12345" << true;
    QTest::newRow("link to the home") << "SANDBOX/Apps/home" << true;
}

void tst_Startup::recordedFolderOutOfPlaceIsIgnored()
{
    QFETCH(QString, recorded);
    QFETCH(bool, ignored);
    // Placeholders become the real home and sandbox paths, so the rows can name them without
    // knowing them in advance.
    recorded.replace(QLatin1String("HOME"), QDir::homePath()).replace(QLatin1String("SANDBOX"), sandbox->root());
    QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("Apps"))));
    // Apps/up is a symlink to "/" and Apps/home one to the home folder; the last two rows go
    // through them.
    QVERIFY(QFile::link(QStringLiteral("/"), sandbox->path(QStringLiteral("Apps/up"))));
    QVERIFY(QFile::link(QDir::homePath(), sandbox->path(QStringLiteral("Apps/home"))));

    const QString package = makePackage(ProfileFixture());
    // An empty ThirdPart records a standard edition, matching the default profile, so a kept
    // record brings only the overwrite question.
    recordPrevious(QStringLiteral("ZorvaneTK"), recorded, QString());
    const QJsonObject report = runProbe(package);
    QVERIFY(!report.isEmpty());
    // Start-up goes on in every row; only whether it uses the record changes.
    QCOMPARE(report.value(QLatin1String("proceeds")).toBool(), true);
    // An ignored record asks nothing and waits for the user with the default folder.
    QCOMPARE(report.value(QLatin1String("prompts")).toArray().size(), ignored ? 0 : 1);
    QCOMPARE(report.value(QLatin1String("installing")).toBool(), !ignored);
    if (!ignored) {
        const QString target = report.value(QLatin1String("targetDir")).toString();
        // A kept record installs under the sandbox's Apps/ZorvaneTK, the folder above the recorded
        // version.
        QVERIFY2(target.startsWith(QDir::toNativeSeparators(sandbox->path(QStringLiteral("Apps/ZorvaneTK/")))),
                 qPrintable(target));
    }
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
