// updatebench [--package FILE] [--runs N] [--work DIR] [--keep]
//
// Times a whole update of the bench installation: the files of the bench package
// (made with benchpackage unless FILE names its files.zip) plus the sample client as
// "ZorvaneTK.exe" and an "uninstall.exe" are the installed version 1.0.0; version
// 1.1.0 changes every twentieth file and the largest one (about 5 %). nginx on
// 127.0.0.1 serves the file list and the changed files. The real `update` runs
// headless from the installed folder; its time runs from its start to the line
// that shows Finish, so it holds the list request, the hashing, the copies, the
// downloads and the switched record. Its peak memory is read from /proc then.
//
// In the same run, alternating with it, a careful script does the same work:
// `openssl sha1` of every installed file, `cp --parents` of the unchanged ones
// (coreutils copies with copy_file_range too) and one `curl` over one connection
// for the changed ones. Medians and their ratio are printed; the last run's log,
// each line with its time, is left in <work>/update.log.
//
// Then the bytes on the wire (nginx's $bytes_sent) of a whole update are set
// against those of a run that goes on after an update killed halfway through the
// largest file: the network holds that file's answer at its middle, the updater
// is killed there, and the next run is counted and timed.
//
// Last, one update with compression on: a ".gz" beside each changed file where
// publish would write one (GzipFile, publish's default level), served by nginx's
// gzip_static as the update server does. Its bytes on the wire are set against
// the plain changed files and against `gzip -9` of each of them.

#include "benchtools.h"
#include "gzipfile.h"
#include "holdingproxy.h"
#include "installrecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using BenchTools::median;
using BenchTools::run;

namespace {

const char newVersion[] = "1.1.0";

QByteArray sha1File(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

int fail(const char *message)
{
    std::fprintf(stderr, "updatebench: %s\n", message);
    return 1;
}

struct Listed
{
    QString relative;
    QByteArray hash;
    bool changed = false;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// nginx, openssl, curl and bsdtar; gives nginx's path.
bool findTools(QString *nginx)
{
    for (const char *tool : {"nginx", "openssl", "curl", "bsdtar"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin")}).isEmpty()) {
            std::fprintf(stderr, "updatebench: needs %s (scripts/setup installs it)\n", tool);
            return false;
        }
    }
    *nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    return true;
}

// Version 1.0.0 in old: the package's files, the sample client and a stand-in uninstaller.
bool installOldVersion(const QString &archive, const QString &old)
{
    const QString bin = QCoreApplication::applicationDirPath();
    std::printf("installing the bench package into %s...\n", qPrintable(old));
    QDir(old).removeRecursively();
    QDir().mkpath(old);
    if (!run(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), QFileInfo(archive).absoluteFilePath(), QStringLiteral("-C"), old}))
        return fail("cannot extract the package"), false;
    QFile::copy(bin + QStringLiteral("/sampleclient"), old + QStringLiteral("/ZorvaneTK.exe"));
    QFile::setPermissions(old + QStringLiteral("/ZorvaneTK.exe"), QFile::permissions(old + QStringLiteral("/ZorvaneTK.exe")) | QFile::ExeOwner);
    QFile uninstaller(old + QStringLiteral("/uninstall.exe"));
    uninstaller.open(QIODevice::WriteOnly);
    uninstaller.write("#!/bin/sh\n");
    return true;
}

// The installed files in name order, every twentieth and the largest one marked
// as changed in version 1.1.0; largest is its index.
QList<Listed> listInstalled(const QString &old, int *largest)
{
    QList<Listed> listed;
    QDirIterator it(old, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        listed.append({it.next().mid(old.size() + 1), QByteArray(), false});
    std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) { return a.relative < b.relative; });
    *largest = 0;
    for (int i = 0; i < listed.size(); ++i) {
        if (QFileInfo(old + QLatin1Char('/') + listed[i].relative).size()
            > QFileInfo(old + QLatin1Char('/') + listed[*largest].relative).size())
            *largest = i;
        listed[i].changed = i % 20 == 7;
    }
    listed[*largest].changed = true;
    return listed;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Version 1.1.0 as the server and the script see it.
struct Release
{
    QStringList stored; // the changed files in the server's store
    qint64 changedBytes = 0;
    qint64 totalBytes = 0;
    int changedCount = 0;
    QByteArray unchangedList; // NUL-separated, for xargs -0
    QByteArray curlConfig;
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update version=\"1.1.0\"><note>Bench</note><files>\n";
};

// A changed file's new bytes, written into the server's store; gives their hash.
QByteArray storeChangedFile(const QString &source, const QString &target, qint64 *size)
{
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    QByteArray data = in.readAll();
    for (int k = 0; k < qMin(4096, data.size()); ++k)
        data[k] = char(data[k] ^ 0x5a);
    data.append("1.1.0");
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    out.open(QIODevice::WriteOnly);
    out.write(data);
    *size = data.size();
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Hashes every installed file, stores the changed ones and lists them all.
Release makeRelease(QList<Listed> *listed, const QString &old, const QString &store, const QString &base,
                    const QString &scriptOut)
{
    Release release;
    QDir().mkpath(store);
    for (Listed &file : *listed) {
        const QString source = old + QLatin1Char('/') + file.relative;
        release.totalBytes += QFileInfo(source).size();
        const int slash = file.relative.lastIndexOf(QLatin1Char('/'));
        const QString path = slash < 0 ? QStringLiteral("/") : QLatin1Char('/') + file.relative.left(slash) + QLatin1Char('/');
        const QString name = file.relative.mid(slash + 1);
        if (file.changed) {
            qint64 size = 0;
            file.hash = storeChangedFile(source, store + QLatin1Char('/') + file.relative, &size);
            release.stored << store + QLatin1Char('/') + file.relative;
            release.changedBytes += size;
            ++release.changedCount;
            const QString url = base + QStringLiteral("getVersionStream.htm?path=files/") + path + QLatin1Char('/') + name
                                + QStringLiteral("&version=1.1.0");
            release.curlConfig += "url = \"" + url.toUtf8() + "\"\noutput = \""
                                  + (scriptOut + QLatin1Char('/') + file.relative).toUtf8() + "\"\n";
        } else {
            file.hash = sha1File(source);
            release.unchangedList += file.relative.toUtf8() + '\0';
        }
        release.xml += "<file path=\"" + path.toUtf8() + "\" name=\"" + name.toUtf8() + "\" hashCode=\"" + file.hash + "\"/>\n";
    }
    release.xml += "</files></update>\n";
    return release;
}

// nginx answers the list and maps the stream requests onto the store.
QByteArray nginxConfig(const QString &serve, int port)
{
    return "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + serve.toUtf8()
           + "/error.log;\npid " + serve.toUtf8() + "/nginx.pid;\nevents { worker_connections 64; }\n"
           "http {\n log_format wire '$bytes_sent $body_bytes_sent $uri';\n access_log " + serve.toUtf8() + "/access.log wire;\n"
           " sendfile on;\n keepalive_requests 100000;\n"
           " client_body_temp_path " + serve.toUtf8() + "/tmp;\n proxy_temp_path " + serve.toUtf8() + "/tmp;\n"
           " fastcgi_temp_path " + serve.toUtf8() + "/tmp;\n uwsgi_temp_path " + serve.toUtf8() + "/tmp;\n"
           " scgi_temp_path " + serve.toUtf8() + "/tmp;\n"
           " types { }\n default_type application/octet-stream;\n"
           " server {\n  listen 127.0.0.1:" + QByteArray::number(port) + ";\n  root " + serve.toUtf8() + ";\n"
           "  location = /getVersionFile.htm { try_files /list.xml =404; }\n"
           "  location = /getVersionStream.htm { rewrite ^ /store/$arg_version/$arg_path? last; }\n"
           "  location /store/ { gzip_static on; }\n }\n}\n";
}

bool startNginx(QProcess *server, const QString &nginx, const QString &serve, int port)
{
    QDir().mkpath(serve + QStringLiteral("/tmp"));
    writeFile(serve + QStringLiteral("/nginx.conf"), nginxConfig(serve, port));
    server->setProcessChannelMode(QProcess::ForwardedChannels);
    server->start(nginx, {QStringLiteral("-p"), serve, QStringLiteral("-c"), serve + QStringLiteral("/nginx.conf")});
    if (!server->waitForStarted(5000))
        return fail("nginx does not start"), false;
    QThread::msleep(300);
    return true;
}

// Back to version 1.0.0 only, as the record says.
bool resetInstallation(const QString &product, const QString &old)
{
    for (const QString &entry : QDir(product).entryList({QStringLiteral("1.1.0.*")}, QDir::Dirs))
        QDir(product + QLatin1Char('/') + entry).removeRecursively();
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    InstallRecord::Installation installation;
    installation.profile = {QStringLiteral("ZorvaneTK.exe"), QStringLiteral("佐凡渲染"), QStringLiteral("Zorvane Render"),
                            QString(), QStringLiteral("official"), QString()};
    installation.version = QStringLiteral("1.0.0");
    installation.installDir = QDir::toNativeSeparators(old);
    return record.writeInstallation(installation);
}

struct UpdateRun
{
    double seconds = -1;
    double peakMb = 0;
    double cpuSeconds = 0;
};

// The CPU time so far and the peak memory of a running process, from /proc.
void readProcessStats(qint64 pid, UpdateRun *result)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // utime and stime: fields 14 and 15, counted after the command's closing parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        result->cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                result->peakMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
}

// The real updater from old, timed until it shows Finish; its log goes to work/update.log.
bool runUpdater(const QString &old, const QString &work, UpdateRun *result)
{
    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Each line with its time, so the saved log shows where the time goes.
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time process} %{function}: %{message}"));
    updater.setProcessEnvironment(env);
    QByteArray log;
    QElapsedTimer timer;
    timer.start();
    updater.start(old + QStringLiteral("/update"), {QLatin1String(newVersion)});
    while (updater.state() != QProcess::NotRunning || updater.bytesAvailable()) {
        updater.waitForReadyRead(5);
        log += updater.readAllStandardError() + updater.readAllStandardOutput();
        if (log.contains("state: 完成")) {
            result->seconds = timer.elapsed() / 1000.0;
            readProcessStats(updater.processId(), result);
            break;
        }
        if (log.contains("message: \xe8") || log.contains("message: File")) // a failure line
            break;
        if (timer.elapsed() > 600000)
            break;
    }
    updater.kill();
    updater.waitForFinished(5000);
    writeFile(work + QStringLiteral("/update.log"), log);
    if (result->seconds < 0) {
        std::fprintf(stderr, "%s\n", log.right(3000).constData());
        return fail("the update did not finish"), false;
    }
    return true;
}

// The record names a new folder with the changed files' new bytes and every other file.
bool isNewVersion(const QList<Listed> &listed, const QString &old)
{
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    const QString fresh = QDir::fromNativeSeparators(record.installDir());
    int bad = 0;
    for (const Listed &file : listed) {
        if (file.changed && sha1File(fresh + QLatin1Char('/') + file.relative) != file.hash)
            ++bad;
        else if (!file.changed && !QFileInfo::exists(fresh + QLatin1Char('/') + file.relative))
            ++bad;
    }
    return !bad && fresh != old;
}

// The script's same work; seconds and cpu, or false when it fails.
bool runScript(const QString &old, const QString &scriptOut, const QString &work, double *seconds, double *cpu)
{
    QDir(scriptOut).removeRecursively();
    QDir().mkpath(scriptOut);
    ::sync();
    struct rusage before;
    ::getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer timer;
    timer.start();
    const QString shell = QStringLiteral(
        "cd '%1' && find . -type f -print0 | xargs -0 openssl sha1 > /dev/null"
        " && xargs -0 cp --parents -t '%2' < '%3/unchanged.list'"
        " && curl -sS --fail --create-dirs -K '%3/curl.cfg'").arg(old, scriptOut, work);
    if (!run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shell}))
        return fail("the script failed"), false;
    *seconds = timer.elapsed() / 1000.0;
    struct rusage after;
    ::getrusage(RUSAGE_CHILDREN, &after);
    auto toSeconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    *cpu = toSeconds(after.ru_utime) - toSeconds(before.ru_utime) + toSeconds(after.ru_stime) - toSeconds(before.ru_stime);
    return true;
}

// Writes the list, the script's inputs and the updater's service.ini, and places the updater.
bool publishRelease(const QString &work, const QString &old, const QString &base, const Release &release)
{
    writeFile(work + QStringLiteral("/serve/list.xml"), release.xml);
    writeFile(work + QStringLiteral("/unchanged.list"), release.unchangedList);
    writeFile(work + QStringLiteral("/curl.cfg"), release.curlConfig);
    writeFile(old + QStringLiteral("/service.ini"), "[server]\nupdate=" + base.toUtf8() + "\n");
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/update"), old + QStringLiteral("/update")))
        return fail("cannot place the updater"), false;
    return true;
}

// The bytes nginx has sent since its log was at mark bytes: whole answers, or
// with bodiesUnder only the bodies of the answers for that path.
qint64 wireBytes(const QString &serve, qint64 mark, const QByteArray &bodiesUnder = QByteArray())
{
    QFile log(serve + QStringLiteral("/access.log"));
    qint64 sum = 0;
    if (log.open(QIODevice::ReadOnly) && log.seek(mark)) {
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(' '); // bytes, body bytes, path
            if (bodiesUnder.isEmpty())
                sum += fields.value(0).toLongLong();
            else if (fields.value(2).startsWith(bodiesUnder))
                sum += fields.value(1).toLongLong();
        }
    }
    return sum;
}

qint64 logSize(const QString &serve)
{
    return QFileInfo(serve + QStringLiteral("/access.log")).size();
}

// Bytes of the changed files that the new folder of a killed run holds: whole
// ones under their names, and what stands in temporary files.
qint64 bytesReceived(const QString &product, const QString &store, const QList<Listed> &listed)
{
    const QStringList folders = QDir(product).entryList({QStringLiteral("1.1.0.*")}, QDir::Dirs);
    if (folders.isEmpty())
        return 0;
    const QString folder = product + QLatin1Char('/') + folders.first() + QLatin1Char('/');
    qint64 received = 0;
    for (const Listed &file : listed) {
        if (!file.changed)
            continue;
        const QFileInfo whole(folder + file.relative);
        if (whole.exists() && whole.size() == QFileInfo(store + file.relative).size())
            received += whole.size();
        else
            received += qMax(qint64(0), QFileInfo(folder + file.relative + QStringLiteral(".zvpart")).size());
    }
    return received;
}

// Runs the updater through a relay that holds the largest file's answer at its
// middle and kills it there; false when it never got that far.
bool killHalfway(const QString &old, const QString &product, int port, const Listed &largest, qint64 largestSize)
{
    HoldingProxy proxy{quint16(port)};
    writeFile(old + QStringLiteral("/service.ini"), "[server]\nupdate=" + proxy.baseUrl().toUtf8() + "\n");
    proxy.holdAfter(QFileInfo(largest.relative).fileName().toUtf8(), largestSize / 2);
    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    updater.setProcessEnvironment(env);
    updater.setProcessChannelMode(QProcess::MergedChannels);
    updater.start(old + QStringLiteral("/update"), {QLatin1String(newVersion)});
    QElapsedTimer timer;
    timer.start();
    auto partSize = [&] {
        const QStringList folders = QDir(product).entryList({QStringLiteral("1.1.0.*")}, QDir::Dirs);
        return folders.isEmpty() ? qint64(-1)
                                 : QFileInfo(product + QLatin1Char('/') + folders.first() + QLatin1Char('/')
                                             + largest.relative + QStringLiteral(".zvpart")).size();
    };
    while (!(proxy.holding() && partSize() == largestSize / 2) && timer.elapsed() < 300000
           && updater.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        updater.readAll();
    }
    const bool halfway = proxy.holding() && partSize() == largestSize / 2;
    ::kill(pid_t(updater.processId()), SIGKILL);
    updater.waitForFinished(5000);
    // The relay lets the held connection go, and nginx logs the cut answer.
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return halfway;
}

// A whole update against one that goes on after a kill halfway through the
// largest file: bytes on the wire and the time of the second run.
bool measureResume(const QString &product, const QString &old, const QString &work, int port,
                   const QList<Listed> &listed, int largest, const Release &release)
{
    const QString serve = work + QStringLiteral("/serve");
    const QByteArray direct = "[server]\nupdate=http://127.0.0.1:" + QByteArray::number(port) + "/\n";
    if (!resetInstallation(product, old))
        return fail("cannot write the installation record"), false;
    qint64 mark = logSize(serve);
    UpdateRun full;
    if (!runUpdater(old, work, &full))
        return false;
    const qint64 fullBytes = wireBytes(serve, mark);

    if (!resetInstallation(product, old))
        return fail("cannot write the installation record"), false;
    const qint64 size = QFileInfo(serve + QStringLiteral("/store/1.1.0/files/") + listed[largest].relative).size();
    mark = logSize(serve);
    const bool halfway = killHalfway(old, product, port, listed[largest], size);
    writeFile(old + QStringLiteral("/service.ini"), direct);
    if (!halfway)
        return fail("the killed run did not reach the middle of the largest file"), false;
    const qint64 killedBytes = wireBytes(serve, mark);
    const QString store = serve + QStringLiteral("/store/1.1.0/files/");
    const qint64 missing = release.changedBytes - bytesReceived(product, store, listed);
    mark = logSize(serve);
    UpdateRun resumed;
    if (!runUpdater(old, work, &resumed))
        return false;
    const qint64 resumedBytes = wireBytes(serve, mark);
    if (!isNewVersion(listed, old))
        return fail("the resumed folder is not the new version"), false;
    // The relay reads ahead of the updater, so nginx counts more for the killed
    // run than the updater kept; what the next run must send is what the new
    // folder lacks.
    std::printf("resume: a whole update sends %.1f MB (%.2f s); killed halfway through %s (%.1f MB) after %.1f MB "
                "with %.1f MB of changed files still missing, the next run sends %.1f MB (%.2f s): ratio %.2f to a "
                "whole update (goal <= 0.55), %.3f to what was missing\n",
                fullBytes / 1e6, full.seconds, qPrintable(listed[largest].relative), size / 1e6, killedBytes / 1e6,
                missing / 1e6, resumedBytes / 1e6, resumed.seconds, double(resumedBytes) / double(fullBytes),
                double(resumedBytes) / double(missing));
    return true;
}

// Bytes of `gzip -9 -n` of file; -1 when gzip fails.
qint64 gzip9Size(const QString &file)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-9"), QStringLiteral("-n"), QStringLiteral("-c"), file});
    qint64 size = 0;
    while (gzip.state() != QProcess::NotRunning || gzip.bytesAvailable()) {
        gzip.waitForReadyRead(100);
        size += gzip.readAllStandardOutput().size();
    }
    return gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0 ? size : -1;
}

// The .gz copies publish would write beside the stored changed files; adds up
// what travels for them (the .gz where there is one) and gzip -9 of each.
bool writeGzipCopies(const QStringList &stored, qint64 *publishedBytes, qint64 *gzip9Bytes)
{
    *publishedBytes = *gzip9Bytes = 0;
    for (const QString &file : stored) {
        QFile in(file);
        QString error;
        if (!in.open(QIODevice::ReadOnly) || !GzipFile::writeBeside(file, in.readAll(), 6, &error))
            return fail("cannot write the .gz copies"), false;
        const QFileInfo packed(file + QStringLiteral(".gz"));
        *publishedBytes += packed.exists() ? packed.size() : in.size();
        const qint64 limit = gzip9Size(file);
        if (limit < 0)
            return fail("gzip -9 failed"), false;
        *gzip9Bytes += limit;
    }
    return true;
}

// One update with the .gz copies in the store, its bytes on the wire against the
// plain changed files and against gzip -9 of them. The copies go again after.
bool measureCompression(const QString &product, const QString &old, const QString &work,
                        const QList<Listed> &listed, const Release &release)
{
    const QString serve = work + QStringLiteral("/serve");
    qint64 published = 0, gzip9 = 0;
    const bool written = writeGzipCopies(release.stored, &published, &gzip9);
    bool updated = false;
    qint64 wire = 0, bodies = 0;
    if (written && resetInstallation(product, old)) {
        const qint64 mark = logSize(serve);
        UpdateRun run;
        updated = runUpdater(old, work, &run) && isNewVersion(listed, old);
        wire = wireBytes(serve, mark);
        bodies = wireBytes(serve, mark, "/store/");
    }
    for (const QString &file : release.stored)
        QFile::remove(file + QStringLiteral(".gz"));
    if (!updated)
        return fail("the compressed update did not give the new version"), false;
    std::printf("compression: changed files %.2f MB plain; on the wire %.2f MB (%.2f MB of file bodies, the .gz "
                "copies hold %.2f MB): ratio %.3f to the plain files; gzip -9 of each gives %.2f MB: bodies "
                "%+.2f %% against it (goal within 2 %%)\n",
                release.changedBytes / 1e6, wire / 1e6, bodies / 1e6, published / 1e6,
                double(wire) / double(release.changedBytes), gzip9 / 1e6, 100.0 * (double(bodies) / double(gzip9) - 1.0));
    return true;
}

struct Timings
{
    QList<double> ours, script, peaks, ourCpu, scriptCpu;
};

// runs updates, each followed by the script; the first one's result is checked.
bool timeRuns(int runs, const QString &product, const QString &old, const QString &work, const QList<Listed> &listed,
              Timings *t)
{
    const QString scriptOut = work + QStringLiteral("/script-out");
    for (int i = 0; i < runs; ++i) {
        if (!resetInstallation(product, old))
            return fail("cannot write the installation record"), false;
        ::sync();
        UpdateRun update;
        if (!runUpdater(old, work, &update))
            return false;
        if (i == 0 && !isNewVersion(listed, old))
            return fail("the updated folder is not the new version"), false;
        t->ours << update.seconds;
        t->peaks << update.peakMb;
        t->ourCpu << update.cpuSeconds;
        double seconds = 0, cpu = 0;
        if (!runScript(old, scriptOut, work, &seconds, &cpu))
            return false;
        t->script << seconds;
        t->scriptCpu << cpu;
        std::printf("run %d: update %.2f s (cpu %.2f s, peak %.0f MB), script %.2f s (cpu %.2f s)\n", i + 1, t->ours.last(),
                    t->ourCpu.last(), update.peakMb, t->script.last(), t->scriptCpu.last());
        std::fflush(stdout);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("package"), QStringLiteral("files.zip of the bench package."), QStringLiteral("file"),
                      QStringLiteral("/tmp/zv-bench-package/files.zip")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each side."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("work"), QStringLiteral("Work folder (default: a temporary one)."), QStringLiteral("dir")});
    parser.process(app);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    const QString bin = QCoreApplication::applicationDirPath();

    QString archive = parser.value(QStringLiteral("package"));
    if (!QFileInfo::exists(archive)) {
        std::printf("making the bench package...\n");
        if (!run(bin + QStringLiteral("/benchpackage"), {QFileInfo(archive).absolutePath()}))
            return fail("benchpackage failed");
    }
    QString nginx;
    if (!findTools(&nginx))
        return 1;
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/zv-updatebench-XXXXXX"));
    const QString work = parser.isSet(QStringLiteral("work")) ? QDir(parser.value(QStringLiteral("work"))).absolutePath()
                                                              : temp.path();
    QDir().mkpath(work);
    // A private machine, as the tests' sandbox makes it.
    BenchTools::enterSandbox(work);
    qunsetenv("SUDO_UID");

    const QString product = work + QStringLiteral("/sys/opt/Zorvane/ZorvaneTK");
    const QString old = product + QStringLiteral("/1.0.0.11111");
    if (!installOldVersion(archive, old))
        return 1;
    int largest = 0;
    QList<Listed> listed = listInstalled(old, &largest);
    const int port = freePort();
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const Release release = makeRelease(&listed, old, work + QStringLiteral("/serve/store/") + QLatin1String(newVersion)
                                                          + QStringLiteral("/files"),
                                        base, work + QStringLiteral("/script-out"));
    if (!publishRelease(work, old, base, release))
        return 1;
    std::printf("installed: %d files, %.0f MB; changed: %d files, %.0f MB (largest %s)\n", int(listed.size()),
                release.totalBytes / 1e6, release.changedCount, release.changedBytes / 1e6,
                qPrintable(listed[largest].relative));
    QProcess server;
    if (!startNginx(&server, nginx, work + QStringLiteral("/serve"), port))
        return 1;

    Timings t;
    if (!timeRuns(runs, product, old, work, listed, &t))
        return 1;
    const bool resumeMeasured = measureResume(product, old, work, port, listed, largest, release);
    const bool compressionMeasured = measureCompression(product, old, work, listed, release);
    server.kill();
    server.waitForFinished(3000);
    const double a = median(t.ours), b = median(t.script);
    std::printf("median: update %.2f s, script %.2f s, ratio %.2f (goal <= 1.0); peak memory median %.0f MB (goal < 80)\n",
                a, b, a / b, median(t.peaks));
    std::printf("median cpu: update %.2f s, script %.2f s\n", median(t.ourCpu), median(t.scriptCpu));
    return resumeMeasured && compressionMeasured ? 0 : 1;
}
