/*
 * Sets up an update scenario in a sandbox and reads back what a client did in it. setUp must be
 * called first. It starts a local HTTP service server with three canned routes, makes a signing
 * key, builds and publishes releases 1.0.0 and 2.0.0 with external tools, then serves the
 * published output from the nginx member on a chosen port. The other methods compare outcomes: a
 * filtered tree snapshot, sorted registry values, and the nginx access log parsed into the 2.0.0
 * file fetches and the form each was sent in. unexpectedChanges diffs two snapshots while
 * tolerating the listed leftovers. The destructor kills recorded client processes before it
 * releases the servers and the sandbox.
 */
#include "lifecycle.h"

#include "platform/folders.h"
#include "platform/registry.h"
#include "treesnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include <csignal>
#include <sys/wait.h>

namespace {

// Routes on the service server; the reasons route answers with one reason row in JSON.
const char reportPath[] = "/clientChannel/clientChannelInfo";
const char reasonsPath[] = "/cms/uninstallReason/getPresent";
const char submissionPath[] = "/cms/uninstallReason/getUserUninstallReason";

// What may differ after the uninstallation, and why. With its contents: the
// client's own per-user data (its start log, the shared SPCache the installer
// placed), which is the user's, and the registry stand-in's hive files, whose
// values are compared on their own. As empty folders only: the Start-menu and
// desktop folders, which every real account has, and the maker's folder in
// Program Files, since the uninstaller removes the product folder inside it and
// no more.
struct Leftover
{
    // Relative to the sandbox root, in the same form as TreeSnapshot line paths.
    QString path;
    // True allows everything below path. False allows only the folder itself.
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

// Returns empty when the file cannot be opened, so a missing log reads as no lines.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// line: a TreeSnapshot line, "<relative> <kind> ...".
bool isAllowed(const QString &line)
{
    // For example, "home/Desktop dir" is allowed, while a file inside home/Desktop is rejected
    // because that leftover has no contents. "home dir" is allowed as a parent of several
    // leftovers.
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

// The log's "<path> <status> <bytes sent>" of each 2.0.0 file request, sorted.
QStringList streamLines(const QStringList &lines)
{
    // Captures the path, HTTP status and bytes sent of each request for a 2.0.0 file. A space must
    // follow the byte count.
    static const QRegularExpression stream(
        QStringLiteral("\"GET /getVersionStream\\.htm\\?path=([^& ]*)&version=2\\.0\\.0 HTTP/1\\.1\" (\\d+) (\\d+) "));
    QStringList requests;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = stream.match(line);
        if (!match.hasMatch())
            continue;
        // Percent-decoding turns an encoded non-ASCII path back into text, so it matches
        // changedFiles.
        QString path = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
        // Collapses repeated slashes, so "files//config/client.ini" becomes
        // "files/config/client.ini".
        while (path.contains(QLatin1String("//")))
            path.replace(QLatin1String("//"), QLatin1String("/"));
        requests << path + QLatin1Char(' ') + match.captured(2) + QLatin1Char(' ') + match.captured(3);
    }
    // Sorting makes comparisons independent of the order in which requests arrived.
    requests.sort();
    return requests;
}

} // namespace

LifeCycle::LifeCycle() = default;

LifeCycle::~LifeCycle()
{
    // Kills the client processes recorded in the client log, first and only when a sandbox was
    // made.
    if (box)
        endClients();
    nginx.stop();
    // Reaps any child processes that have already exited, without blocking. The loop stops once
    // none are ready.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    serviceServer.reset();
    // The sandbox goes last, after every process started inside it.
    box.reset();
}

QString LifeCycle::missing()
{
    return UpdateServer::missing();
}

// The order matters. The service server's URL and the port go into each published package, and the
// key must exist before publish signs with it. nginx then serves the output on that same port. On
// the first failure this returns false with error set.
bool LifeCycle::setUp()
{
    box = std::make_unique<Sandbox>();
    serviceServer = std::make_unique<HttpServer>();
    if (!box->isValid() || !serviceServer->isListening()) {
        error = QStringLiteral("no sandbox or no service server");
        return false;
    }
    serviceServer->route(reportPath, 200, "ok");
    serviceServer->route(reasonsPath, 200, "{\"rows\":[{\"id\":11,\"reason\":\"太慢\",\"order\":1}]}");
    serviceServer->route(submissionPath, 200, "{}");
    port = UpdateServer::freePort();
    if (!makeSigningKey() || !publish(QStringLiteral("1"), QStringLiteral("1.0.0")) || !publish(QStringLiteral("2"), QStringLiteral("2.0.0")))
        return false;
    if (!nginx.start(work(QStringLiteral("out/updates")), work(QStringLiteral("nginx")), port)) {
        error = nginx.errorString();
        return false;
    }
    return true;
}

bool LifeCycle::makeSigningKey()
{
    QProcess tool;
    // Merged channels put both outputs into the error message.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(Sandbox::binDir() + QStringLiteral("/publish"), {QStringLiteral("keygen"), QStringLiteral("--out"), work(QStringLiteral("keys"))});
    const bool ok = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok)
        error = QStringLiteral("publish keygen failed: %1").arg(QString::fromLocal8Bit(tool.readAll()));
    return ok;
}

bool LifeCycle::publish(const QString &release, const QString &version)
{
    const QString build = work(QStringLiteral("build") + release);
    QProcess tool;
    // For the build tool only stderr is forwarded; publish below switches to merged channels so
    // its output can fill error.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(Sandbox::binDir() + QStringLiteral("/samplepackage"), {QStringLiteral("--client-build"), release, build});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = QStringLiteral("samplepackage failed for release %1").arg(release);
        return false;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(Sandbox::binDir() + QStringLiteral("/publish"),
               {QStringLiteral("--no-progress"), QStringLiteral("--out"), work(QStringLiteral("out")),
                QStringLiteral("--icon"), build + QStringLiteral("/ZV.ico"), QStringLiteral("--spcache"),
                build + QStringLiteral("/SPCache"), QStringLiteral("--update-url"), base + QStringLiteral("/"),
                QStringLiteral("--channel-url"), serviceServer->baseUrl(), QStringLiteral("--feedback-url"),
                serviceServer->baseUrl(), QStringLiteral("--sign-key"), work(QStringLiteral("keys/list-signing.key")),
                build + QStringLiteral("/client"), version});
    const bool ok = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok)
        error = QStringLiteral("publish failed: %1").arg(QString::fromLocal8Bit(tool.readAll()));
    return ok;
}

QString LifeCycle::package(const QString &version) const
{
    // For example, version "2.0.0" gives work/out/packages/2.0.0/standard.
    return work(QStringLiteral("out/packages/%1/standard").arg(version));
}

QStringList LifeCycle::state() const
{
    // Drops lines for work, tmp, run and home/.cache, whether the line is the folder itself ("work
    // dir") or something below it ("work/..."). A name such as "workspace" is kept.
    QStringList lines = TreeSnapshot::take(box->root());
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

QStringList LifeCycle::registryValues() const
{
    QStringList values;
    for (const char *hive : {"HKEY_LOCAL_MACHINE\\", "HKEY_CURRENT_USER\\"}) {
        // The returned QSettings is owned and freed here.
        std::unique_ptr<QSettings> root(Platform::openRegistryKey(QLatin1String(hive)));
        const QStringList keys = root->allKeys();
        for (const QString &key : keys)
            values << QLatin1String(hive) + key + QLatin1Char('=') + root->value(key).toString();
    }
    values.sort();
    return values;
}

QStringList LifeCycle::logLines(qint64 logOffset) const
{
    QFile accessLog(nginx.accessLog());
    // An unreadable log, or a failed seek to logOffset, gives a single placeholder line.
    // Comparisons against it then fail visibly instead of matching an empty list.
    if (!accessLog.open(QIODevice::ReadOnly) || !accessLog.seek(logOffset))
        return {QStringLiteral("(no access log)")};
    QStringList lines;
    const QList<QByteArray> raw = accessLog.readAll().split('\n');
    for (const QByteArray &line : raw)
        lines << QString::fromLatin1(line);
    return lines;
}

QStringList LifeCycle::streamRequests(qint64 logOffset) const
{
    QStringList paths;
    const QStringList requests = streamLines(logLines(logOffset));
    for (const QString &request : requests)
        paths << request.section(QLatin1Char(' '), 0, 1);
    return paths;
}

QStringList LifeCycle::transfers(qint64 logOffset) const
{
    const QStringList lines = logLines(logOffset);
    QStringList seen;
    // Each signature fetch is recorded as "signature <status>".
    static const QRegularExpression signature(QStringLiteral("\"GET /getVersionSign\\.htm\\?version=2\\.0\\.0 HTTP/1\\.1\" (\\d+) "));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = signature.match(line);
        if (match.hasMatch())
            seen << QStringLiteral("signature ") + match.captured(1);
    }
    const QString release = work(QStringLiteral("out/updates/2.0.0/"));
    const QStringList requests = streamLines(lines);
    for (const QString &request : requests) {
        const QString path = request.section(QLatin1Char(' '), 0, 0);
        const qint64 sent = request.section(QLatin1Char(' '), 2, 2).toLongLong();
        // A request counts as "gz" when the bytes sent equal the size of the .gz file beside the
        // release file. It counts as "plain" when no .gz exists and the bytes equal the plain
        // file's size. Anything else reports the raw byte count, so a partial or wrong body stands
        // out.
        const QFileInfo packed(release + path + QStringLiteral(".gz"));
        if (packed.isFile() && sent == packed.size())
            seen << path + QStringLiteral(" gz");
        else if (!packed.exists() && sent == QFileInfo(release + path).size())
            seen << path + QStringLiteral(" plain");
        else
            seen << path + QStringLiteral(" sent %1").arg(sent);
    }
    seen.sort();
    return seen;
}

QStringList LifeCycle::expectedTransfers() const
{
    // One successful signature fetch, plus each changed file in whichever form exists on disk.
    // Matching transfers means exactly these were fetched.
    QStringList expected{QStringLiteral("signature 200")};
    const QString release = work(QStringLiteral("out/updates/2.0.0/"));
    for (const QString &file : changedFiles()) {
        const QString path = file.section(QLatin1Char(' '), 0, 0);
        expected << path + (QFileInfo::exists(release + path + QStringLiteral(".gz")) ? QStringLiteral(" gz") : QStringLiteral(" plain"));
    }
    expected.sort();
    return expected;
}

QString LifeCycle::versionFolder(const QString &pattern) const
{
    const QString product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    const QStringList entries = QDir(product).entryList({pattern}, QDir::Dirs);
    // Empty unless exactly one folder matches pattern.
    return entries.size() == 1 ? product + QLatin1Char('/') + entries.first() : QString();
}

QStringList LifeCycle::clientStarts() const
{
    const QString clientLog = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                              + QStringLiteral("/ZorvaneTK/client.log");
    return QString::fromUtf8(readAll(clientLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void LifeCycle::endClients()
{
    const QStringList lines = clientStarts();
    for (const QString &line : lines) {
        const int at = line.indexOf(QLatin1String(" pid "));
        // A line holding " pid 4242 ..." gives 4242, since at + 5 skips " pid ". A line without a
        // pid gives 0 and is skipped.
        const qint64 pid = at < 0 ? 0 : line.mid(at + 5).section(QLatin1Char(' '), 0, 0).toLongLong();
        // Waits only when the kill succeeded, so the process is reaped.
        if (pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0)
            ::waitpid(pid_t(pid), nullptr, 0);
    }
}

QStringList LifeCycle::unexpectedChanges(const QStringList &before, const QStringList &after)
{
    QStringList changed;
    for (const QString &line : before)
        if (!after.contains(line) && !isAllowed(line))
            changed << QStringLiteral("- ") + line.left(160);
    for (const QString &line : after)
        if (!before.contains(line) && !isAllowed(line))
            changed << QStringLiteral("+ ") + line.left(160);
    return changed;
}

QStringList LifeCycle::changedFiles()
{
    // Each item is "<path> <status>", the same form streamRequests returns.
    return {QStringLiteral("files/config/client.ini 200"), QStringLiteral("files/resources/materials.dat 200"),
            QStringLiteral("files/resources/新功能.txt 200")};
}

QStringList LifeCycle::builtFiles() const
{
    const QString root = work(QStringLiteral("build2/client"));
    QStringList files;
    QDirIterator built(root, QDir::Files, QDirIterator::Subdirectories);
    // Relative paths keep their leading slash, for example "/config/client.ini".
    while (built.hasNext())
        files << built.next().mid(root.size());
    files.sort();
    return files;
}
