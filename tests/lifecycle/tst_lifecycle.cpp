// The whole life of an installation, with every real program: publish makes
// releases 1.0.0 and 2.0.0 of the sample client, nginx serves the update tree
// from deploy/nginx, and the installer, the updater and the uninstaller run on an
// X server of the test's own, clicked like a user. At the end the sandbox must be
// as it was, apart from a few named leftovers.

#include "httpserver.h"
#include "installrecord.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "sandbox.h"
#include "updateserver.h"
#include "shortcuts.h"
#include "treesnapshot.h"
#include "xsession.h"

#include <QDirIterator>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

class tst_LifeCycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void installUpdateUninstall();

private:
    bool publish(const QString &release, const QString &version);
    bool start(const QString &program, const QStringList &arguments, const QString &workingDir);
    bool click(const QPoint &at, const QString &title = QStringLiteral("^Widget$"));
    bool waitForLog(const QString &text, int timeoutMs = 30000);
    bool exitsCleanly(int timeoutMs = 30000);
    QString log();
    QString work(const QString &relative) const { return sandbox->path(QStringLiteral("work/") + relative); }
    QStringList state() const;
    QStringList registryValues() const;
    QStringList streamRequests(qint64 logOffset) const;
    QString versionFolder(const QString &pattern) const;
    QStringList clientStarts() const;
    void endClients();

    XSession x;
    QString skipReason;
    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<HttpServer> services;
    UpdateServer nginx;
    std::unique_ptr<QProcess> program;
    qulonglong window = 0;
    QByteArray output;
    quint16 port = 0;
};

namespace {

const char reportPath[] = "/clientChannel/clientChannelInfo";
const char reasonsPath[] = "/cms/uninstallReason/getPresent";
const char submissionPath[] = "/cms/uninstallReason/getUserUninstallReason";
const char uninstallKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK";
const QString productName = QStringLiteral("佐凡渲染");

// Window coordinates of the controls: their form geometry plus the 3-pixel frame.
const QPoint installButton(3 + 135 + 155, 3 + 270 + 20); // Install, then Finish
const QPoint updateButton(3 + 135 + 155, 3 + 310 + 20);  // Update, then Finish
const QPoint uninstallButton(3 + 135 + 70, 3 + 40 + 200 + 20);
const QPoint firstReason(3 + 90 + 10 + 7, 3 + 40 + 40 + 8);
const QPoint commitButton(3 + 410 + 70, 3 + 40 + 280 + 20);
const QPoint finishButton(3 + 130 + 155, 3 + 290 + 20);

// What may differ after the uninstallation, and why. With its contents: the
// client's own per-user data (its start log, the shared SPCache the installer
// placed), which is the user's, and the registry stand-in's hive files, whose
// values are compared on their own. As empty folders only: the Start-menu and
// desktop folders, which every real account has, and the maker's folder in
// Program Files, since the uninstaller removes the product folder inside it and
// no more.
struct Leftover
{
    QString path;
    bool withContents;
};
const QList<Leftover> allowedLeftovers = {
    {QStringLiteral("home/.local/share/ZorvaneTK"), true},
    {QStringLiteral("sys/var/lib/tessaly"), true},
    {QStringLiteral("home/.config/tessaly"), true},
    {QStringLiteral("home/.local/share/applications"), false},
    {QStringLiteral("home/Desktop"), false},
    {QStringLiteral("sys/opt/Zorvane"), false},
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// line: a TreeSnapshot line, "<relative> <kind> ...".
bool isAllowed(const QString &line)
{
    const QString path = line.section(QLatin1Char(' '), 0, 0);
    const bool isDir = line.section(QLatin1Char(' '), 1, 1) == QLatin1String("dir");
    for (const Leftover &leftover : allowedLeftovers) {
        if (path == leftover.path && (isDir || leftover.withContents))
            return true;
        if (leftover.withContents && path.startsWith(leftover.path + QLatin1Char('/')))
            return true;
        // Its parent folders: they exist only for the leftover.
        if (isDir && leftover.path.startsWith(path + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

void tst_LifeCycle::initTestCase()
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        skipReason = QStringLiteral("needs %1 (scripts/setup installs them)").arg(missing);
    else
        skipReason = UpdateServer::missing();
    if (!skipReason.isEmpty())
        return;
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    // The uninstaller's helper that removes the product folder after its exit is
    // orphaned on purpose, and so are the clients that Finish starts: adopted
    // here, they are reaped.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void tst_LifeCycle::cleanupTestCase()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(3000);
    }
    program.reset();
    if (sandbox)
        endClients();
    nginx.stop();
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    services.reset();
    sandbox.reset();
}

bool tst_LifeCycle::publish(const QString &release, const QString &version)
{
    const QString build = work(QStringLiteral("build") + release);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(Sandbox::binDir() + QStringLiteral("/samplepackage"), {QStringLiteral("--client-build"), release, build});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(Sandbox::binDir() + QStringLiteral("/publish"),
               {QStringLiteral("--no-progress"), QStringLiteral("--out"), work(QStringLiteral("out")),
                QStringLiteral("--icon"), build + QStringLiteral("/ZV.ico"), QStringLiteral("--spcache"),
                build + QStringLiteral("/SPCache"), QStringLiteral("--update-url"), base + QStringLiteral("/"),
                QStringLiteral("--channel-url"), services->baseUrl(), QStringLiteral("--feedback-url"),
                services->baseUrl(), build + QStringLiteral("/client"), version});
    const bool ok = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok)
        qWarning("publish failed: %s", tool.readAll().constData());
    return ok;
}

bool tst_LifeCycle::start(const QString &path, const QStringList &arguments, const QString &workingDir)
{
    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(x.environment(sandbox->environment()));
    program->setWorkingDirectory(workingDir);
    program->start(path, arguments);
    window = 0;
    output.clear();
    return program->waitForStarted(10000);
}

bool tst_LifeCycle::click(const QPoint &at, const QString &title)
{
    if (!window)
        window = x.waitForWindow(program->processId(), title);
    if (!window) {
        qWarning("no window of %s", qPrintable(program->program()));
        return false;
    }
    if (!x.click(window, at.x(), at.y())) {
        qWarning("%s", qPrintable(x.errorString()));
        return false;
    }
    return true;
}

QString tst_LifeCycle::log()
{
    if (program)
        output += program->readAllStandardError() + program->readAllStandardOutput();
    return QString::fromUtf8(output);
}

bool tst_LifeCycle::waitForLog(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!log().contains(text)) {
        if (timer.elapsed() > timeoutMs || program->state() == QProcess::NotRunning)
            return log().contains(text);
        QTest::qWait(20);
    }
    return true;
}

bool tst_LifeCycle::exitsCleanly(int timeoutMs)
{
    if (!program->waitForFinished(timeoutMs))
        return false;
    log();
    return program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
}

// The sandbox's tree without the test's own materials and the folders any Qt
// program touches in passing.
QStringList tst_LifeCycle::state() const
{
    QStringList lines = TreeSnapshot::take(sandbox->root());
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) {
                                   for (const char *passing : {"work", "tmp", "run", "home/.cache"}) {
                                       const QString name = QLatin1String(passing);
                                       if (line.startsWith(name + QLatin1Char(' ')) || line.startsWith(name + QLatin1Char('/')))
                                           return true;
                                   }
                                   return false;
                               }),
                lines.end());
    return lines;
}

QStringList tst_LifeCycle::registryValues() const
{
    QStringList values;
    for (const char *hive : {"HKEY_LOCAL_MACHINE\\", "HKEY_CURRENT_USER\\"}) {
        std::unique_ptr<QSettings> root(Platform::openRegistryKey(QLatin1String(hive)));
        const QStringList keys = root->allKeys();
        for (const QString &key : keys)
            values << QLatin1String(hive) + key + QLatin1Char('=') + root->value(key).toString();
    }
    values.sort();
    return values;
}

// The files that nginx served since logOffset, as paths below the release.
QStringList tst_LifeCycle::streamRequests(qint64 logOffset) const
{
    QFile accessLog(nginx.accessLog());
    if (!accessLog.open(QIODevice::ReadOnly) || !accessLog.seek(logOffset))
        return {QStringLiteral("(no access log)")};
    QStringList paths;
    const QList<QByteArray> lines = accessLog.readAll().split('\n');
    static const QRegularExpression stream(QStringLiteral("\"GET /getVersionStream\\.htm\\?path=([^& ]*)&version=2\\.0\\.0 HTTP/1\\.1\" (\\d+) "));
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = stream.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        QString path = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
        while (path.contains(QLatin1String("//")))
            path.replace(QLatin1String("//"), QLatin1String("/"));
        paths << path + QLatin1Char(' ') + match.captured(2);
    }
    paths.sort();
    return paths;
}

QString tst_LifeCycle::versionFolder(const QString &pattern) const
{
    const QString product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    const QStringList entries = QDir(product).entryList({pattern}, QDir::Dirs);
    return entries.size() == 1 ? product + QLatin1Char('/') + entries.first() : QString();
}

// The sample client notes each start in its log: "<time> pid <pid> started <program> ...".
QStringList tst_LifeCycle::clientStarts() const
{
    const QString clientLog = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                              + QStringLiteral("/ZorvaneTK/client.log");
    return QString::fromUtf8(readAll(clientLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Ends the sample clients that Finish started and reaps them.
void tst_LifeCycle::endClients()
{
    const QStringList lines = clientStarts();
    for (const QString &line : lines) {
        const int at = line.indexOf(QLatin1String(" pid "));
        const qint64 pid = at < 0 ? 0 : line.mid(at + 5).section(QLatin1Char(' '), 0, 0).toLongLong();
        if (pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0)
            ::waitpid(pid_t(pid), nullptr, 0);
    }
}

void tst_LifeCycle::installUpdateUninstall()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    services = std::make_unique<HttpServer>();
    QVERIFY(services->isListening());
    services->route(reportPath, 200, "ok");
    services->route(reasonsPath, 200, "{\"rows\":[{\"id\":11,\"reason\":\"太慢\",\"order\":1}]}");
    services->route(submissionPath, 200, "{}");
    port = UpdateServer::freePort();

    // 1. Two releases, and the update server.
    QVERIFY(publish(QStringLiteral("1"), QStringLiteral("1.0.0")));
    QVERIFY(publish(QStringLiteral("2"), QStringLiteral("2.0.0")));
    QVERIFY2(nginx.start(work(QStringLiteral("out/updates")), work(QStringLiteral("nginx")), port),
             qPrintable(nginx.errorString()));
    const QStringList before = state();
    const QStringList registryBefore = registryValues();

    // 2. The installation of 1.0.0 from its package.
    const QString package = work(QStringLiteral("out/packages/1.0.0/standard"));
    QVERIFY2(QFileInfo(package + QStringLiteral("/install")).isExecutable(),
             qPrintable(QDir(work(QStringLiteral("out/packages/1.0.0"))).entryList().join(QLatin1Char(' '))));
    QVERIFY(start(package + QStringLiteral("/install"), {}, package));
    QVERIFY(click(installButton));
    QTRY_VERIFY_WITH_TIMEOUT(!services->requests().isEmpty(), 30000);
    QCOMPARE(services->requests().first().path(), QByteArray(reportPath));
    const QString first = versionFolder(QStringLiteral("1.0.0.*"));
    QVERIFY2(!first.isEmpty(), qPrintable(log()));
    QVERIFY(QFileInfo(first + QStringLiteral("/update.exe")).isExecutable());
    QVERIFY(QFileInfo(first + QStringLiteral("/uninstall.exe")).isExecutable());
    QCOMPARE(readAll(first + QStringLiteral("/config/client.ini")),
             readAll(work(QStringLiteral("build1/client/config/client.ini"))));
    // The final comparison reads the record through this too.
    QVERIFY(registryValues().filter(QStringLiteral("ZorvaneTK/installDir=")).size() == 1);
    QVERIFY(click(installButton)); // Finish starts the client
    QVERIFY2(exitsCleanly(), qPrintable(log()));
    QTRY_COMPARE_WITH_TIMEOUT(clientStarts().size(), 1, 10000);
    QVERIFY(clientStarts().at(0).contains(first + QStringLiteral("/ZorvaneTK.exe")));
    endClients();

    // 3. The update to 2.0.0 through nginx: only what changed is downloaded.
    const qint64 logOffset = QFileInfo(nginx.accessLog()).size();
    QVERIFY(start(first + QStringLiteral("/update.exe"), {QStringLiteral("2.0.0")}, sandbox->root()));
    QVERIFY2(waitForLog(QStringLiteral("state: 完成 enabled")), qPrintable(log()));
    QCOMPARE(streamRequests(logOffset), QStringList({QStringLiteral("files/config/client.ini 200"),
                                                     QStringLiteral("files/resources/materials.dat 200"),
                                                     QStringLiteral("files/resources/新功能.txt 200")}));
    const QString second = versionFolder(QStringLiteral("2.0.0.*"));
    QVERIFY(!second.isEmpty());
    QDirIterator built(work(QStringLiteral("build2/client")), QDir::Files, QDirIterator::Subdirectories);
    int compared = 0;
    while (built.hasNext()) {
        const QString file = built.next();
        const QString relative = file.mid(work(QStringLiteral("build2/client")).size());
        QVERIFY2(readAll(second + relative) == readAll(file), qPrintable(relative));
        ++compared;
    }
    QCOMPARE(compared, 6);
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(second));
    QCOMPARE(record.settingsInstallDir(), QDir::toNativeSeparators(second));
    {
        std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QLatin1String(uninstallKey)));
        QCOMPARE(entry->value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.0.0"));
    }
    const Shortcuts links(productName, true);
    const QString client = QDir::toNativeSeparators(second + QStringLiteral("/ZorvaneTK.exe"));
    QCOMPARE(QFileInfo(links.desktopLink()).symLinkTarget(), client);
    QCOMPARE(QFileInfo(links.startLink()).symLinkTarget(), client);
    QCOMPARE(QFileInfo(links.uninstallLink()).symLinkTarget(), QDir::toNativeSeparators(second + QStringLiteral("/uninstall.exe")));
    QVERIFY(click(updateButton)); // Finish starts the new client
    QVERIFY2(exitsCleanly(), qPrintable(log()));
    QTRY_COMPARE_WITH_TIMEOUT(clientStarts().size(), 2, 10000);
    QVERIFY(clientStarts().at(1).contains(second + QStringLiteral("/ZorvaneTK.exe")));
    endClients();

    // 4. The 2.0.0 uninstaller, through the reasons to Finish.
    QVERIFY(start(second + QStringLiteral("/uninstall.exe"), {}, sandbox->root()));
    QTRY_VERIFY_WITH_TIMEOUT(services->requests().last().path() == reasonsPath, 30000);
    QVERIFY(click(uninstallButton));
    QTest::qWait(100); // the reason page takes the place of the confirmation page
    QVERIFY(click(firstReason));
    QVERIFY(click(commitButton));
    QTRY_VERIFY_WITH_TIMEOUT(services->requests().last().path() == submissionPath, 30000);
    // The removal ran once the record is gone.
    QTRY_VERIFY_WITH_TIMEOUT(registryValues().filter(QStringLiteral("ZorvaneTK/installDir=")).isEmpty(), 30000);
    QTest::qWait(200); // let Finish appear under the pointer
    QVERIFY(click(finishButton));
    QVERIFY2(exitsCleanly(), qPrintable(log()));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK")), 10000);
    endClients();

    // 5. Back where it began, but for the named leftovers.
    QCOMPARE(registryValues(), registryBefore);
    const QStringList after = state();
    QStringList changed;
    for (const QString &line : before)
        if (!after.contains(line) && !isAllowed(line))
            changed << QStringLiteral("- ") + line.left(160);
    for (const QString &line : after)
        if (!before.contains(line) && !isAllowed(line))
            changed << QStringLiteral("+ ") + line.left(160);
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_LifeCycle)
#include "tst_lifecycle.moc"
