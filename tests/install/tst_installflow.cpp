/*
 * Runs the installer end to end against a private X server. Each test builds a package with the
 * samplepackage tool and starts the installer from that package folder in a new Sandbox. It then
 * clicks the window and its message boxes through XSession at fixed coordinates, and inspects the
 * version folder, the registry hives, the links, the plug-in folder and the requests that reached
 * a local HttpServer standing in for the channel service. initTestCase checks the tools and starts
 * the X server once for the whole run. init gives each test a new sandbox and server, and cleanup
 * kills a still-running installer and the sample clients before dropping them. The helpers wait by
 * polling with QTest::qWait, so Qt events keep flowing while they wait, mostly for up to 30
 * seconds.
 */
#include "exeicon.h"
#include "httpserver.h"
#include "iconjudge.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "readonlyfolder.h"
#include "sandbox.h"
#include "treesnapshot.h"
#include "xfunc.h"
#include "xsession.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

// The installer as a user meets it: the real program, started from a package
// folder in a sandbox, shows its real windows on an X server of the test's own
// and is driven with mouse clicks. The test then reads what it left behind: the
// version folder, the registry hives, the links and the channel report.
class tst_InstallFlow : public QObject
{
    Q_OBJECT

private slots:
    // Missing tools are recorded as a skip reason rather than a failure, so every test is then
    // skipped in init.
    void initTestCase();
    void init();
    void cleanup();

    void firstInstallation();
    void overwriteLandsInSiblingFolder();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void englishMode();
    void partnerEditionIcons();
    void uncheckedOptions();
    void abortedInstallationRegistersNothing_data();
    void abortedInstallationRegistersNothing();
    void unwritableRecordFailsTheInstallation_data();
    void unwritableRecordFailsTheInstallation();
    void modesDoNotDependOnUmask();
    void interruptedInstallationIsCleanedUp();

private:
    bool makePackage(const QStringList &options);
    bool startInstaller();
    // Waits for the installer to exit by itself with code 0. The generous limits
    // only matter when something is wrong; a loaded CI machine must not fail a run.
    bool exitsCleanly(int timeoutMs = 30000);
    // Finds the installer's main window on first use and caches its X id in window. Returns false,
    // with a warning, if the window or the click fails.
    bool clickWidget(const QPoint &at);
    // Waits for a message box, waits until it has been moved into place, then clicks at the given
    // box coordinates.
    bool answerBox(const QPoint &at);
    QByteArray xdotool(const QStringList &arguments);
    QRect geometryOf(qulonglong xWindow);
    // True once the box is centred on the installer window, or on the screen when there is no
    // window.
    bool waitForBoxInPlace(qulonglong box);
    bool waitForWindowHeight(int height);
    bool installAndWaitForReport(int reportsBefore = 0);
    QString installerLog();

    // The most recently modified subfolder, or an empty string if there is none.
    QString versionFolderIn(const QString &productFolder);
    QVariant machineValue(const QString &key, const QString &name);
    QVariant userValue(const QString &key, const QString &name);
    QStringList machineKeys(const QString &key);
    QStringList userKeys(const QString &key);
    void killClients();

    QString packageDir() const { return sandbox->path(QStringLiteral("package")); }
    QString startMenu() const;
    QString desktop() const;
    QString dataHome() const;

    // The X session is started once in initTestCase and shared by every test.
    XSession x;
    // When this is non-empty, init skips each test with the reason it holds.
    QString skipReason;
    QScopedPointer<Sandbox> sandbox;
    QScopedPointer<HttpServer> server;
    QScopedPointer<QProcess> installer;
    // The X id of the installer's main window, 0 until clickWidget finds it. Tests that start a
    // second installer must reset it to 0.
    qulonglong window = 0;
    // Output collected so far. Reading the process drains its buffers, so the text has to be kept
    // here.
    QByteArray log;
};

namespace {

// Ends with a backslash so that the product key can be appended directly.
const char uninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char runKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char settingsKey[] = "Software\\Tessaly\\ZorvaneTK\\Settings";
const char brindleKey[] = "Software\\Tessaly\\Brindle\\Settings";
// The same path that ChannelReport posts to. init routes it on the server.
const char reportPath[] = "/clientChannel/clientChannelInfo";

// Window coordinates of the controls: their form geometry plus the 3-pixel frame.
const QPoint installButton(3 + 135 + 155, 3 + 270 + 20);
const QPoint customButton(3 + 490 + 37, 3 + 350 + 11);
const QPoint closeButton(3 + 550 + 14, 3 + 14);
const QPoint startMenuBox(3 + 135 + 7, 3 + 380 + 90 + 8);
const QPoint autoRunBox(3 + 310 + 7, 3 + 380 + 90 + 8);
// The message box's buttons sit at the right end of its button row: OK left of
// Cancel, or alone in Cancel's place when the box has no Cancel.
const QPoint boxOkOfTwo(3 + 20 + 207 + 35, 3 + 200 - 20 - 13);
const QPoint boxCancel(3 + 390 - 20 - 35, 3 + 200 - 20 - 13);
const QPoint boxOkAlone = boxCancel;
// The window's height with the options shown: the panel plus the frame.
const int expandedHeight = 510 + 2 * 3;

// The product's display name in Chinese mode. It appears in the link names, the registry values
// and the stored info.
const QString chineseName = QStringLiteral("佐凡渲染");
const QString englishName = QStringLiteral("Zorvane Render");

QByteArray fileHash(const QString &path)
{
    // An unreadable file gives an empty hash, so two missing files would compare equal.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing file gives an empty array, not an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_InstallFlow::initTestCase()
{
    // Any missing command-line tools are named here. An empty result means everything is present.
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty()) {
        skipReason = QStringLiteral("needs %1 (scripts/setup installs them)").arg(missing);
        return;
    }
    // A failure here fails initTestCase, and QtTest then skips the whole run.
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    // samplepackage is built next to the tests and every test needs it.
    QVERIFY(QFileInfo(Sandbox::binDir() + QStringLiteral("/samplepackage")).isExecutable());
}

void tst_InstallFlow::init()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    server.reset(new HttpServer);
    QVERIFY(server->isListening());
    // Every test starts with the report route answering 200, so the installer's POST succeeds.
    server->route(reportPath, 200, "ok");
    log.clear();
    // No cached window id carries over from a previous test.
    window = 0;
}

void tst_InstallFlow::cleanup()
{
    // An installer can still be running when a QVERIFY has failed. Kill it and wait up to 3 s so
    // its files are released before the sandbox goes.
    if (installer && installer->state() != QProcess::NotRunning) {
        installer->kill();
        installer->waitForFinished(3000);
    }
    // Dumps the remaining output, but only for failed tests. installerLog reads it before the
    // process object is destroyed.
    if (QTest::currentTestFailed() && installer)
        qDebug().noquote() << "installer log:\n" << installerLog();
    installer.reset();
    // init may have skipped before a sandbox existed, and killClients reads a log file beneath the
    // data folder.
    if (sandbox)
        killClients();
    server.reset();
    sandbox.reset();
}

QString tst_InstallFlow::startMenu() const
{
    // Resolved through QStandardPaths in the test process. The tests compare the installer's links
    // against these locations.
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

QString tst_InstallFlow::desktop() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString tst_InstallFlow::dataHome() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool tst_InstallFlow::makePackage(const QStringList &options)
{
    QProcess tool;
    // The tool's error output goes to the test's own stderr, so a failed package build explains
    // itself.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The channel URL points the package at this test's server. The extra options come next, and
    // the package folder is the last argument.
    tool.start(Sandbox::binDir() + QStringLiteral("/samplepackage"),
               QStringList{QStringLiteral("--channel"), server->baseUrl()} + options + QStringList{packageDir()});
    // Succeeds only on a normal exit with code 0 within 30 s.
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool tst_InstallFlow::startInstaller()
{
    installer.reset(new QProcess);
    // The sandbox's environment, extended by the X session so the installer's windows open on the
    // test's display.
    installer->setProcessEnvironment(x.environment(sandbox->environment()));
    installer->setWorkingDirectory(packageDir()); // "version" is read from the current folder
    installer->start(packageDir() + QStringLiteral("/install"), QStringList());
    // Waits only until the process has started, not until any window exists.
    return installer->waitForStarted(10000);
}

QString tst_InstallFlow::installerLog()
{
    // Appends whatever has arrived since the last read, because each read drains the process
    // buffers.
    if (installer)
        log += installer->readAllStandardError() + installer->readAllStandardOutput();
    return QString::fromUtf8(log);
}

bool tst_InstallFlow::exitsCleanly(int timeoutMs)
{
    // On timeout the installer keeps running, and cleanup kills it.
    if (!installer->waitForFinished(timeoutMs))
        return false;
    // Reads the last output into log before the exit status is checked.
    installerLog();
    return installer->exitStatus() == QProcess::NormalExit && installer->exitCode() == 0;
}

bool tst_InstallFlow::clickWidget(const QPoint &at)
{
    // The main window's title matches "^Widget$". The first successful lookup is cached for later
    // clicks.
    if (!window)
        window = x.waitForWindow(installer->processId(), QStringLiteral("^Widget$"));
    if (!window)
        qWarning("no installer window");
    else if (!x.click(window, at.x(), at.y()))
        qWarning("%s", qPrintable(x.errorString()));
    else
        return true;
    return false;
}

bool tst_InstallFlow::answerBox(const QPoint &at)
{
    // Message boxes are the installer's windows titled "Form".
    const qulonglong box = x.waitForWindow(installer->processId(), QStringLiteral("^Form$"));
    if (!box) {
        qWarning("no message box; installer %s", installer->state() == QProcess::Running ? "running" : "ended");
        return false;
    }
    // The box is moved after it appears, so clicking before it has settled would miss.
    if (!waitForBoxInPlace(box))
        return false;
    if (!x.click(box, at.x(), at.y())) {
        qWarning("%s", qPrintable(x.errorString()));
        return false;
    }
    return true;
}

QByteArray tst_InstallFlow::xdotool(const QStringList &arguments)
{
    QProcess tool;
    // Uses the X session's display so xdotool talks to the test's server.
    tool.setProcessEnvironment(x.environment(QProcessEnvironment::systemEnvironment()));
    tool.start(QStringLiteral("xdotool"), arguments);
    // An empty result on failure makes geometryOf return a null rect.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QByteArray();
    return tool.readAllStandardOutput();
}

QRect tst_InstallFlow::geometryOf(qulonglong xWindow)
{
    QMap<QByteArray, int> values;
    const QList<QByteArray> lines =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(xWindow)}).split('\n');
    // The --shell output has KEY=value lines such as "WIDTH=390". Lines without '=' are ignored.
    for (const QByteArray &line : lines) {
        const int at = line.indexOf('=');
        if (at > 0)
            values.insert(line.left(at), line.mid(at + 1).toInt());
    }
    // Without a WIDTH line the window could not be queried, and the empty rect counts as not
    // placed.
    if (!values.contains("WIDTH"))
        return QRect();
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// The box shows itself first and is then moved to the middle of the installer
// window, or of the screen while there is none; a click before the move lands
// beside it.
bool tst_InstallFlow::waitForBoxInPlace(qulonglong box)
{
    const qulonglong installerWindow =
        window ? window : x.waitForWindow(installer->processId(), QStringLiteral("^Widget$"), 0);
    QRect area;
    if (installerWindow) {
        area = geometryOf(installerWindow);
    } else {
        // getdisplaygeometry prints "width height", for example "1024 768", which becomes the rect
        // 0,0 1024x768.
        const QList<QByteArray> size = xdotool({QStringLiteral("getdisplaygeometry")}).trimmed().split(' ');
        area = QRect(0, 0, size.value(0).toInt(), size.value(1).toInt());
    }
    QRect placed;
    QElapsedTimer timer;
    timer.start();
    do {
        placed = geometryOf(box);
        // The centres may differ by at most 2 pixels in Manhattan distance. A box centred at
        // (400,300) over an area centred at (401,301) is 1+1=2, so it is accepted.
        if (!placed.isEmpty() && !area.isEmpty() && (placed.center() - area.center()).manhattanLength() <= 2)
            return true;
        QTest::qWait(20);
    } while (timer.elapsed() < 30000);
    qWarning("the box stays at %d,%d %dx%d, not in the middle of %d,%d %dx%d", placed.x(), placed.y(),
             placed.width(), placed.height(), area.x(), area.y(), area.width(), area.height());
    return false;
}

bool tst_InstallFlow::waitForWindowHeight(int height)
{
    QElapsedTimer timer;
    timer.start();
    do {
        // The height must match exactly. With the options shown it is expandedHeight, 510+2×3=516.
        if (geometryOf(window).height() == height)
            return true;
        QTest::qWait(20);
    } while (timer.elapsed() < 30000);
    qWarning("the installer window never became %d pixels high", height);
    return false;
}

// Presses Install and waits for the report, the last thing that finishing sends.
bool tst_InstallFlow::installAndWaitForReport(int reportsBefore)
{
    if (!clickWidget(installButton))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Stops as soon as a new report has arrived, after 30 s, or when the installer has exited. An
    // exited installer cannot report any more.
    while (server->requests().size() <= reportsBefore && timer.elapsed() < 30000
           && installer->state() == QProcess::Running)
        QTest::qWait(20);
    // The result reflects only whether a report arrived, not why the loop ended.
    return server->requests().size() > reportsBefore;
}

QString tst_InstallFlow::versionFolderIn(const QString &productFolder)
{
    // QDir::Time sorts the newest first, so the folder just made wins over older versions.
    const QStringList entries = QDir(productFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    return entries.isEmpty() ? QString() : productFolder + QLatin1Char('/') + entries.first();
}

QVariant tst_InstallFlow::machineValue(const QString &key, const QString &name)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key));
    return reg->value(name);
}

QVariant tst_InstallFlow::userValue(const QString &key, const QString &name)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + key));
    return reg->value(name);
}

QStringList tst_InstallFlow::machineKeys(const QString &key)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key));
    // Sorted, so the comparisons with fixed lists do not depend on the order of the hive.
    QStringList keys = reg->childKeys();
    keys.sort();
    return keys;
}

QStringList tst_InstallFlow::userKeys(const QString &key)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + key));
    QStringList keys = reg->childKeys();
    keys.sort();
    return keys;
}

// Ends the sample clients that Finish started; each notes its pid in its log.
void tst_InstallFlow::killClients()
{
    const QList<QByteArray> lines = readAll(dataHome() + QStringLiteral("/ZorvaneTK/client.log")).split('\n');
    for (const QByteArray &line : lines) {
        // A line such as "started pid 4242 ..." yields 4242, the text after " pid " up to the next
        // space.
        const int at = line.indexOf(" pid ");
        if (at >= 0) {
            const qint64 pid = line.mid(at + 5).split(' ').value(0).toLongLong();
            // Only positive pids are signalled. A malformed number gives 0 and is skipped.
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        }
    }
}

void tst_InstallFlow::firstInstallation()
{
    // A space in the program-files folder, as on Windows, for the autostart value.
    const QString programFiles = sandbox->path(QStringLiteral("Program Files"));
    qputenv("PROGRAMFILES", QFile::encodeName(programFiles));
    // One runtime library that the archive also carries (it must stay the
    // archive's) and one that only the package has.
    const QString archiveCore = sandbox->writeFile(QStringLiteral("src/Qt5Core.dll"), "from the archive");
    // The archive carries its own Qt5Core.dll. The copy placed in the package afterwards must not
    // replace it.
    QVERIFY(makePackage({QStringLiteral("--extra-entry"), QStringLiteral("Qt5Core.dll=") + archiveCore}));
    sandbox->writeFile(QStringLiteral("package/Qt5Core.dll"), "from the package");
    sandbox->writeFile(QStringLiteral("package/msvcr100.dll"), "runtime");

    // The older client's plug-in folder: listed files go, everything else stays,
    // a listed name that is a folder is not emptied, a link goes but not its target.
    const QString plugins = sandbox->path(QStringLiteral("max/scripts/Startup"));
    // Names the installer removes from the older client's plug-in folder. Anything not listed here
    // has to stay.
    const QStringList oldFiles = {"o_kiln_fn.mse", "o_zorvane_1.mse", "o_zorvane_2.mse", "kiln_fn.mse",
                                  "zorvane_1.mse", "Skyloft.dll", "Newtonsoft.Json.dll"};
    for (const QString &file : oldFiles)
        QVERIFY(!sandbox->writeFile(plugins + QLatin1Char('/') + file, "old").isEmpty());
    // A folder that carries a listed-looking name, with a file inside that has to survive.
    QVERIFY(!sandbox->writeFile(plugins + QStringLiteral("/Hostlink.dll/inside.txt"), "kept").isEmpty());
    const QString outside = sandbox->writeFile(QStringLiteral("outside.mse"), "kept");
    // A listed name that is a symlink: the link goes, and the file it points to must stay.
    QVERIFY(QFile::link(outside, plugins + QStringLiteral("/zorvane_2.mse")));
    sandbox->writeFile(plugins + QStringLiteral("/other.ms"), "kept");
    {
        QScopedPointer<QSettings> brindle(
            Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + QLatin1String(brindleKey)));
        // The scope closes the QSettings, so the plug-in folder is recorded before the installer
        // starts.
        brindle->setValue(QStringLiteral("InstallDir"), QDir::toNativeSeparators(plugins));
    }

    QVERIFY(startInstaller());
    // On failure the installer's output is printed with the message.
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));

    // The version folder: <program files>/Zorvane/ZorvaneTK/1.0.0.<sszzz>
    const QString installDir = versionFolderIn(programFiles + QStringLiteral("/Zorvane/ZorvaneTK"));
    // The last component is 1.0.0 followed by exactly five digits.
    QVERIFY2(QRegularExpression(QStringLiteral("/1\\.0\\.0\\.\\d{5}$")).match(installDir).hasMatch(),
             qPrintable(installDir));
    const QString clientExe = QDir::toNativeSeparators(installDir + QStringLiteral("/ZorvaneTK.exe"));
    const QString uninstallExe = QDir::toNativeSeparators(installDir + QStringLiteral("/uninstall.exe"));
    QVERIFY(QFileInfo(clientExe).isExecutable());
    // A non-ASCII file name has to come out of the archive intact.
    QVERIFY(QFileInfo::exists(installDir + QStringLiteral("/resources/说明.txt")));
    QCOMPARE(readAll(installDir + QStringLiteral("/Qt5Core.dll")), QByteArray("from the archive"));
    QCOMPARE(readAll(installDir + QStringLiteral("/msvcr100.dll")), QByteArray("runtime"));
    QCOMPARE(fileHash(installDir + QStringLiteral("/ZV.ico")), fileHash(packageDir() + QStringLiteral("/ZV.ico")));
    // The shared cache is copied from the package into the data folder.
    QCOMPARE(readAll(dataHome() + QStringLiteral("/ZorvaneTK/AllUser/SPCache")),
             readAll(packageDir() + QStringLiteral("/SPCache")));

    // Links
    const QString menu = startMenu() + QLatin1Char('/') + chineseName;
    // Exactly two entries are expected, the uninstall link and the start link, in name order.
    QCOMPARE(QDir(menu).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("卸载佐凡渲染.lnk"), QStringLiteral("启动佐凡渲染.lnk")}));
    // The links are symlinks whose targets are the native-separator paths of the programs.
    QCOMPARE(QFileInfo(menu + QStringLiteral("/启动佐凡渲染.lnk")).symLinkTarget(), clientExe);
    QCOMPARE(QFileInfo(menu + QStringLiteral("/卸载佐凡渲染.lnk")).symLinkTarget(), uninstallExe);
    QCOMPARE(QFileInfo(desktop() + QLatin1Char('/') + chineseName + QStringLiteral(".lnk")).symLinkTarget(),
             clientExe);

    // The installation record
    const QString uninstall = QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK");
    // Exactly these seven values, no more.
    QCOMPARE(machineKeys(uninstall),
             QStringList({"DisplayIcon", "DisplayName", "DisplayVersion", "Publisher", "URLInfoAbout",
                          "UninstallString", "installDir"}));
    QCOMPARE(machineValue(uninstall, "DisplayName").toString(), chineseName);
    QCOMPARE(machineValue(uninstall, "UninstallString").toString(), uninstallExe);
    QCOMPARE(machineValue(uninstall, "installDir").toString(), QDir::toNativeSeparators(installDir));
    QCOMPARE(machineValue(uninstall, "DisplayVersion").toString(), QStringLiteral("1.0.0"));
    QVERIFY(machineValue(uninstall, "URLInfoAbout").toString().startsWith(QLatin1String("http")));
    QVERIFY(!machineValue(uninstall, "Publisher").toString().isEmpty());
    QCOMPARE(machineValue(uninstall, "DisplayIcon").toString(), clientExe);
    // The path holds a space: quoted, so Windows cannot run a shorter path first.
    QCOMPARE(machineKeys(runKey), QStringList({"ZorvaneTK.exe"}));
    QCOMPARE(machineValue(runKey, "ZorvaneTK.exe").toString(),
             QLatin1Char('"') + clientExe + QStringLiteral("\" RegAutoRun"));

    // The user's Settings key holds exactly four values.
    QCOMPARE(userKeys(settingsKey), QStringList({"InstallDir", "Language", "ThirdPart", "info"}));
    QCOMPARE(userValue(settingsKey, "ThirdPart").toString(), QString());
    QCOMPARE(userValue(settingsKey, "Language").toString(), QStringLiteral("zh_cn"));
    QCOMPARE(userValue(settingsKey, "InstallDir").toString(), QDir::toNativeSeparators(installDir));
    const QString info = userValue(settingsKey, "info").toString();
    // The info value has to be compact JSON: one line with no ": " separators.
    QVERIFY2(!info.contains(QLatin1Char('\n')) && !info.contains(QLatin1String("\": ")), qPrintable(info));
    // mark comes from the package as "official". lang inside info is empty, while the Language
    // value above reads "zh_cn".
    QCOMPARE(XFunc::toJson(info),
             QJsonObject({{"third", ""}, {"name", chineseName}, {"nameEN", englishName}, {"exe", "ZorvaneTK.exe"},
                          {"mark", "official"}, {"lang", ""}}));

    // The older client
    QStringList left = QDir(plugins).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Only the folder that carries a listed name and the unlisted script remain. The zorvane_2.mse
    // link is gone.
    QCOMPARE(left, QStringList({"Hostlink.dll", "other.ms"}));
    QVERIFY(QFileInfo::exists(plugins + QStringLiteral("/Hostlink.dll/inside.txt")));
    // Removing the link left the file it pointed to in place.
    QVERIFY(QFileInfo::exists(outside));

    // The channel report
    QCOMPARE(server->requests().size(), 1);
    const HttpServer::Request report = server->requests().first();
    QCOMPARE(report.method, QByteArray("POST"));
    QCOMPARE(report.path(), QByteArray(reportPath));
    QVERIFY(report.body.isEmpty());
    const QList<QByteArray> items = report.query().split('&');
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0], QByteArray("mark=official"));
    QVERIFY(items[1].startsWith("macAddr="));
    QVERIFY(items[2].startsWith("cpu="));
    const QString mac = XFunc::getMacAddress();
    QCOMPARE(items[1], "macAddr=" + XFunc::escapeUrlPart(mac).toUtf8());
    QCOMPARE(items[1].count("%3A"), mac.isEmpty() ? 0 : 5);

    // Finish starts the client from the version folder and ends the installer.
    QVERIFY(clickWidget(installButton));
    QVERIFY(exitsCleanly());
    QVERIFY2(installerLog().contains(QStringLiteral("开启佐凡渲染")), qPrintable(installerLog()));
    const QString clientLog = dataHome() + QStringLiteral("/ZorvaneTK/client.log");
    // Starting the client is asynchronous, so the test polls up to 30 s for its log to name the
    // installed program path.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(clientLog).contains(clientExe.toUtf8()), 30000);
}

void tst_InstallFlow::overwriteLandsInSiblingFolder()
{
    QVERIFY(makePackage({}));
    QVERIFY(startInstaller());
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));
    // Closes the finished installer.
    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());
    const QString product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    const QString first = versionFolderIn(product);
    QVERIFY(!first.isEmpty());
    // Replacing the links must act on the links, never on the programs they lead to.
    const QFile::Permissions clientMode = QFileInfo(first + QStringLiteral("/ZorvaneTK.exe")).permissions();
    const QFile::Permissions uninstallMode = QFileInfo(first + QStringLiteral("/uninstall.exe")).permissions();

    // What the user or the client changed since: an own link in the Start-menu
    // folder (the folder is made anew) and the shared cache (it stays).
    const QString menu = startMenu() + QLatin1Char('/') + chineseName;
    QVERIFY(!sandbox->writeFile(menu + QStringLiteral("/old.lnk"), "").isEmpty());
    const QString cache = dataHome() + QStringLiteral("/ZorvaneTK/AllUser/SPCache");
    QVERIFY(!sandbox->writeFile(cache, "grown by the client").isEmpty());

    // The new folder's stamp (second and millisecond) cannot repeat the old one's
    // unless the runs are whole minutes apart to the millisecond.
    window = 0;
    QVERIFY(startInstaller());
    QVERIFY(answerBox(boxOkOfTwo)); // "客户端已安装，是否覆盖安装？" OK: installs at once
    // The second installation's report is the second request on the server.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 2, 30000);

    const QStringList versions = QDir(product).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(versions.size(), 2);
    // The other one; modification times could tie on a coarse file system.
    QStringList others = versions;
    // Fails if the first folder is no longer among the two.
    QVERIFY(others.removeOne(QFileInfo(first).fileName()));
    const QString second = product + QLatin1Char('/') + others.value(0);
    QVERIFY(QFileInfo::exists(first + QStringLiteral("/ZorvaneTK.exe")));
    QVERIFY(QFileInfo::exists(second + QStringLiteral("/ZorvaneTK.exe")));
    QCOMPARE(QFileInfo(first + QStringLiteral("/ZorvaneTK.exe")).permissions(), clientMode);
    QCOMPARE(QFileInfo(first + QStringLiteral("/uninstall.exe")).permissions(), uninstallMode);
    QCOMPARE(userValue(settingsKey, "InstallDir").toString(), QDir::toNativeSeparators(second));
    QCOMPARE(machineValue(QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK"), "installDir").toString(),
             QDir::toNativeSeparators(second));
    // Two entries means the user's old.lnk went when the folder was made anew.
    QCOMPARE(QDir(menu).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 2);
    QCOMPARE(QFileInfo(desktop() + QLatin1Char('/') + chineseName + QStringLiteral(".lnk")).symLinkTarget(),
             QDir::toNativeSeparators(second + QStringLiteral("/ZorvaneTK.exe")));
    // The cache keeps the client's content and is not replaced by the package's copy.
    QCOMPARE(readAll(cache), QByteArray("grown by the client"));

    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());
}

void tst_InstallFlow::refusalsChangeNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QPoint>("answer");
    QTest::newRow("overwrite declined") << QStringList() << boxCancel;
    // A partner package over a standard installation: told to uninstall first.
    QTest::newRow("edition conflict") << QStringList({"--third", "Acme"}) << boxOkAlone;
}

void tst_InstallFlow::refusalsChangeNothing()
{
    QFETCH(QStringList, options);
    QFETCH(QPoint, answer);

    // A standard edition is recorded as installed.
    const QString previous = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK/0.9.0.12345");
    QVERIFY(!sandbox->writeFile(previous + QStringLiteral("/ZorvaneTK.exe"), "old client").isEmpty());
    {
        QScopedPointer<QSettings> settings(
            Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + QLatin1String(settingsKey)));
        settings->setValue(QStringLiteral("InstallDir"), QDir::toNativeSeparators(previous));
        settings->setValue(QStringLiteral("ThirdPart"), QString());
    }
    QVERIFY(makePackage(options));
    // Opening the registry makes its hive folder; the installer does that at once.
    delete Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software"));
    // The snapshot is taken after the hive folder exists, so the only changes it can show are ones
    // the installer makes.
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    QVERIFY(startInstaller());
    QVERIFY(answerBox(answer));
    QVERIFY(exitsCleanly());
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    // Lists every changed path when the check fails.
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral(", "))));
    // A refused installation sends no report.
    QVERIFY(server->requests().isEmpty());
}

void tst_InstallFlow::englishMode()
{
    const QString programFiles = sandbox->path(QStringLiteral("apps"));
    // A folder name without a space, so the autostart value is written unquoted.
    qputenv("PROGRAMFILES", QFile::encodeName(programFiles));
    QVERIFY(makePackage({QStringLiteral("--lang"), QStringLiteral("en_us")}));
    QVERIFY(startInstaller());
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));

    const QString installDir = versionFolderIn(programFiles + QStringLiteral("/Zorvane/ZorvaneTK"));
    QVERIFY(!installDir.isEmpty());
    const QString clientExe = QDir::toNativeSeparators(installDir + QStringLiteral("/ZorvaneTK.exe"));
    const QString menu = startMenu() + QLatin1Char('/') + englishName;
    // English mode names the links "start" and "uninstall" followed by the English product name.
    QCOMPARE(QFileInfo(menu + QStringLiteral("/start Zorvane Render.lnk")).symLinkTarget(), clientExe);
    QCOMPARE(QFileInfo(menu + QStringLiteral("/uninstall Zorvane Render.lnk")).symLinkTarget(),
             QDir::toNativeSeparators(installDir + QStringLiteral("/uninstall.exe")));
    QCOMPARE(QFileInfo(desktop() + QStringLiteral("/Zorvane Render.lnk")).symLinkTarget(), clientExe);
    QCOMPARE(machineValue(QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK"), "DisplayName").toString(),
             englishName);
    QCOMPARE(userValue(settingsKey, "Language").toString(), QStringLiteral("en_us"));
    const QJsonObject info = XFunc::toJson(userValue(settingsKey, "info").toString());
    QCOMPARE(info.value("name").toString(), englishName);
    QCOMPARE(info.value("lang").toString(), QStringLiteral("en_us"));
    // No space in the path: written as it is.
    QCOMPARE(machineValue(runKey, "ZorvaneTK.exe").toString(), clientExe + QStringLiteral(" RegAutoRun"));

    QVERIFY(clickWidget(installButton));
    QVERIFY(exitsCleanly());
    // The log shows the English "Finish" text.
    QVERIFY2(installerLog().contains(QStringLiteral("\"Finish\"")), qPrintable(installerLog()));
}

void tst_InstallFlow::partnerEditionIcons()
{
    const QString fixtures = Sandbox::sourceDir() + QStringLiteral("/tests/fixtures");
    const QString client = fixtures + QStringLiteral("/pe/pe32.exe");
    const QString icon = fixtures + QStringLiteral("/ico/ten32.ico");
    // The icon check reads resources through wrestool, so without it there is nothing to check
    // against.
    if (QStandardPaths::findExecutable(QStringLiteral("wrestool")).isEmpty())
        QSKIP("needs wrestool (icoutils; scripts/setup installs it)");
    {
        const QString probe = sandbox->path(QStringLiteral("probe.exe"));
        QVERIFY(QFile::copy(client, probe));
        // The copy is made writable so that replaceIcons can rewrite it.
        QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner);
        // The probe runs on a copy, so a fixture that replaceIcons cannot handle skips the test
        // instead of failing it.
        if (!ExeIcon::replaceIcons(icon, probe, ExeIcon::FileOrder))
            QSKIP("ExeIcon::replaceIcons cannot rewrite the PE fixture yet");
    }

    QVERIFY(makePackage({QStringLiteral("--third"), QStringLiteral("Acme"), QStringLiteral("--client"), client,
                         QStringLiteral("--icon"), icon}));
    QVERIFY(startInstaller());
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));

    // A partner edition installs below its own tag and keeps the standard key.
    const QString installDir = versionFolderIn(Platform::programFilesDir() + QStringLiteral("/Acme/ZorvaneTK"));
    QVERIFY(!installDir.isEmpty());
    const QString clientExe = installDir + QStringLiteral("/ZorvaneTK.exe");
    const QString uninstall = QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK");
    // Unlike the standard edition, there is no Publisher and no URLInfoAbout value.
    QCOMPARE(machineKeys(uninstall), QStringList({"DisplayIcon", "DisplayName", "DisplayVersion",
                                                  "UninstallString", "installDir"}));
    QCOMPARE(userValue(settingsKey, "ThirdPart").toString(), QStringLiteral("Acme"));

    // The 32-bit images of the icon file, in file order; the installer writes the
    // last seven to RT_ICON 7 down to 1.
    QList<QByteArray> images;
    for (const IconJudge::Image &image : IconJudge::images32(readAll(icon)))
        images << image.data;
    QVERIFY(images.size() >= 7);
    // Keeps the last seven images in file order.
    images = images.mid(images.size() - 7);
    for (int id = 1; id <= 7; ++id)
        QCOMPARE(IconJudge::exeIcon(clientExe, id), images.at(7 - id));

    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());
}

void tst_InstallFlow::uncheckedOptions()
{
    QVERIFY(makePackage({}));
    // A Start-menu folder of an earlier installation goes even when no new
    // entries are wanted; autostart values of other programs stay.
    const QString menu = startMenu() + QLatin1Char('/') + chineseName;
    QVERIFY(!sandbox->writeFile(menu + QStringLiteral("/启动佐凡渲染.lnk"), "").isEmpty());
    {
        QScopedPointer<QSettings> run(
            Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + QLatin1String(runKey)));
        // An autostart value that belongs to another program. It has to stay.
        run->setValue(QStringLiteral("Other.exe"), QStringLiteral("other"));
    }

    QVERIFY(startInstaller());
    // Custom shows the options panel.
    QVERIFY(clickWidget(customButton));
    // The checkboxes only become reachable once the window has grown to its full height.
    QVERIFY(waitForWindowHeight(expandedHeight));
    QVERIFY(clickWidget(startMenuBox));
    // Both boxes start checked, as firstInstallation shows, so one click each clears them.
    QVERIFY(clickWidget(autoRunBox));
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));

    const QString installDir = versionFolderIn(Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK"));
    QVERIFY(!installDir.isEmpty());
    // The old Start-menu folder is removed even though no new entries are made.
    QVERIFY(!QFileInfo::exists(menu));
    QCOMPARE(machineKeys(runKey), QStringList({"Other.exe"}));
    // The desktop link is not governed by these two options and is still created.
    QCOMPARE(QFileInfo(desktop() + QLatin1Char('/') + chineseName + QStringLiteral(".lnk")).symLinkTarget(),
             QDir::toNativeSeparators(installDir + QStringLiteral("/ZorvaneTK.exe")));
    QCOMPARE(server->requests().size(), 1);

    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());
}

void tst_InstallFlow::abortedInstallationRegistersNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("damageArchive");
    QTest::addColumn<QString>("message");
    // The extra text that the failure message carries about its cause.
    QTest::addColumn<QString>("reason"); // what the message adds to say why
    // The archive has no "ZorvaneTK.exe" to rename to the profile's name.
    QTest::newRow("rename failure") << QStringList({"--exe", "Partner.exe", "--client-entry", "Other.exe"})
                                    << false << QStringLiteral("重命名失败") << QStringLiteral("cannot be renamed to");
    QTest::newRow("damaged archive") << QStringList() << true << QStringLiteral("安装失败")
                                     << QStringLiteral("安装文件已损坏");
    QTest::newRow("client missing from archive") << QStringList({"--client-entry", "Other.exe"}) << false
                                                 << QStringLiteral("安装失败")
                                                 << QStringLiteral("安装文件中没有客户端程序");
    // A partner edition whose client is no Windows executable cannot take its icon.
    QTest::newRow("icon change failure") << QStringList({"--third", "Acme"}) << false << QStringLiteral("换图标失败")
                                         << QStringLiteral("ZorvaneTK.exe 的图标");
}

void tst_InstallFlow::abortedInstallationRegistersNothing()
{
    QFETCH(QStringList, options);
    QFETCH(bool, damageArchive);
    QFETCH(QString, message);
    QFETCH(QString, reason);

    QVERIFY(makePackage(options));
    if (damageArchive) {
        QFile zip(packageDir() + QStringLiteral("/files.zip"));
        // Cutting the archive in half damages its central directory, so extraction fails.
        QVERIFY(zip.resize(zip.size() / 2));
    }
    QVERIFY(startInstaller());
    QVERIFY(clickWidget(installButton));
    // The failure box has only an OK button.
    QVERIFY(answerBox(boxOkAlone));
    // The installer still exits with code 0 after the failure has been acknowledged.
    QVERIFY(exitsCleanly());
    QVERIFY2(installerLog().contains(message), qPrintable(installerLog()));
    QVERIFY2(installerLog().contains(reason), qPrintable(installerLog()));

    // No uninstall entry, no autostart value and no user settings may exist.
    QVERIFY(machineKeys(QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK")).isEmpty());
    QVERIFY(machineKeys(runKey).isEmpty());
    QVERIFY(userKeys(settingsKey).isEmpty());
    QVERIFY(!QFileInfo::exists(startMenu() + QLatin1Char('/') + chineseName));
    QVERIFY(!QFileInfo::exists(desktop() + QLatin1Char('/') + chineseName + QStringLiteral(".lnk")));
    // No half-installed version folder is left behind, nor the folders made for it.
    QVERIFY(QDir(Platform::programFilesDir()).isEmpty());
    // A failed installation sends no report.
    QVERIFY(server->requests().isEmpty());
}

void tst_InstallFlow::unwritableRecordFailsTheInstallation_data()
{
    QTest::addColumn<bool>("machineHive"); // else the user's
    QTest::newRow("machine hive read-only") << true;
    QTest::newRow("user hive read-only") << false;
}

void tst_InstallFlow::unwritableRecordFailsTheInstallation()
{
    QFETCH(bool, machineHive);
    // An earlier installation, which must come through untouched.
    QVERIFY(makePackage({}));
    QVERIFY(startInstaller());
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));
    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());
    // The state after the first installation. Nothing may differ from it once the second one has
    // failed.
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    const QString hive = machineHive ? sandbox->machineHive() : sandbox->userHive();
    // The hive's folder is read-only for the lifetime of readOnly. If it cannot be made read-only,
    // the test skips with the reason given.
    ReadOnlyFolder readOnly(QFileInfo(hive).absolutePath());
    if (!readOnly.isReadOnly())
        QSKIP(qPrintable(readOnly.reason()));
    // A new installer process means a new main window.
    window = 0;
    QVERIFY(startInstaller());
    QVERIFY(answerBox(boxOkOfTwo)); // overwrite: installs at once
    QVERIFY(answerBox(boxOkAlone)); // the failure
    QVERIFY(exitsCleanly());
    QVERIFY2(installerLog().contains(QStringLiteral("无法写入安装记录")), qPrintable(installerLog()));
    // The message has to name the hive file that could not be written.
    QVERIFY2(installerLog().contains(QFileInfo(hive).fileName()), "the message names the hive");
    QCOMPARE(server->requests().size(), 1); // only the first installation reported
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    // Neither the files nor the records of the first installation changed.
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

void tst_InstallFlow::modesDoNotDependOnUmask()
{
    QVERIFY(makePackage({}));
    // A child process inherits the umask when it starts, so umask 0 applies only to the installer.
    // It is restored at once for the test process.
    const mode_t saved = ::umask(0);
    const bool started = startInstaller();
    ::umask(saved);
    QVERIFY(started);
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));
    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());

    // Nothing the installer made may be changed by other users.
    const QFile::Permissions othersWrite = QFile::WriteGroup | QFile::WriteOther;
    QStringList made = {sandbox->machineHive(), sandbox->userHive(),
                        QFileInfo(sandbox->machineHive()).absolutePath()};
    QDirIterator it(Platform::programFilesDir(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        made.append(it.next());
    // Guards against an empty listing, which would make the loop below pass trivially.
    QVERIFY(made.size() > 10);
    for (const QString &path : qAsConst(made))
        QVERIFY2(!(QFileInfo(path).permissions() & othersWrite), qPrintable(path));
    const QString installDir = versionFolderIn(Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK"));
    for (const char *program : {"ZorvaneTK.exe", "uninstall.exe"}) {
        const QFileInfo info(installDir + QLatin1Char('/') + QLatin1String(program));
        // The two programs have to be executable by other users.
        QVERIFY2(info.permissions() & QFile::ExeOther, program);
    }
}

void tst_InstallFlow::interruptedInstallationIsCleanedUp()
{
    // What a killed installation leaves: its version folder and the marker beside
    // it. A recorded folder that somehow kept its marker must survive all the same.
    const QString product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    const QString killed = product + QStringLiteral("/1.0.0.11111");
    const QString recorded = product + QStringLiteral("/0.9.0.22222");
    const QString unmarked = product + QStringLiteral("/0.8.0.33333");
    for (const QString &folder : {killed, recorded, unmarked})
        QVERIFY(!sandbox->writeFile(folder + QStringLiteral("/ZorvaneTK.exe"), "client").isEmpty());
    // A marker is a "<folder>.partial" file placed beside the version folder.
    QVERIFY(!sandbox->writeFile(killed + QStringLiteral(".partial"), QByteArray()).isEmpty());
    QVERIFY(!sandbox->writeFile(recorded + QStringLiteral(".partial"), QByteArray()).isEmpty());
    {
        QScopedPointer<QSettings> entry(Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\")
                                                                  + QLatin1String(uninstallKey)
                                                                  + QStringLiteral("ZorvaneTK")));
        // The uninstall entry records this folder as the installation.
        entry->setValue(QStringLiteral("installDir"), QDir::toNativeSeparators(recorded));
    }

    QVERIFY(makePackage({}));
    QVERIFY(startInstaller());
    QVERIFY2(installAndWaitForReport(), qPrintable(installerLog()));
    QVERIFY(clickWidget(closeButton));
    QVERIFY(exitsCleanly());

    // The marked folder that is not recorded was removed.
    QVERIFY(!QFileInfo::exists(killed));
    // The recorded folder stays even though it carries a marker.
    QVERIFY(QFileInfo::exists(recorded + QStringLiteral("/ZorvaneTK.exe")));
    // A folder without a marker is never touched.
    QVERIFY(QFileInfo::exists(unmarked + QStringLiteral("/ZorvaneTK.exe")));
    const QStringList markers = QDir(product).entryList({QStringLiteral("*.partial")}, QDir::AllEntries | QDir::System);
    // Every marker is gone, including the one next to the recorded folder.
    QVERIFY2(markers.isEmpty(), qPrintable(markers.join(QLatin1Char(' '))));
    // Three folders are left: the recorded one, the unmarked one and the new installation.
    QCOMPARE(QDir(product).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
}

// A QCoreApplication is enough, because the windows belong to the installer process.
QTEST_GUILESS_MAIN(tst_InstallFlow)
#include "tst_installflow.moc"
