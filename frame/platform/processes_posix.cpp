// POSIX implementation notes: /proc stands in for tasklist and taskkill. A
// process matches when the file name of its executable, of its argv[0] or its
// comm equals the image name; comm is cut by the kernel at 15 bytes, so it is
// compared with the name cut the same way. A client started from a script thus
// matches by comm. Zombies are gone for our purposes, and this process never
// matches itself.

#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace Platform {

namespace {

QByteArray readProcFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool isZombie(const QString &procDir)
{
    // "pid (comm) S ...": the state follows the last ")", as comm may hold one.
    const QByteArray stat = readProcFile(procDir + QStringLiteral("/stat"));
    const int close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() || stat.at(close + 2) == 'Z'
           || stat.at(close + 2) == 'X';
}

bool matches(const QString &procDir, const QString &imageName)
{
    const QString exe = QFileInfo(procDir + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty() && QFileInfo(exe).fileName() == imageName)
        return true;

    const QByteArray cmdline = readProcFile(procDir + QStringLiteral("/cmdline"));
    const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0'));
    if (!argv0.isEmpty() && QFileInfo(QString::fromLocal8Bit(argv0)).fileName() == imageName)
        return true;

    const QByteArray comm = readProcFile(procDir + QStringLiteral("/comm")).trimmed();
    const QByteArray wanted = imageName.toLocal8Bit().left(15);
    return !comm.isEmpty() && comm == wanted;
}

QList<pid_t> findProcesses(const QString &imageName)
{
    QList<pid_t> pids;
    if (imageName.isEmpty())
        return pids;
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok || pid == self)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (matches(dir, imageName) && !isZombie(dir))
            pids.append(pid);
    }
    return pids;
}

} // namespace

bool processRunning(const QString &imageName, int)
{
    return !findProcesses(imageName).isEmpty();
}

QString killProcesses(const QString &imageName, int timeoutMs)
{
    QList<pid_t> pids = findProcesses(imageName);
    QStringList report;
    for (pid_t pid : pids) {
        const bool sent = ::kill(pid, SIGKILL) == 0;
        report << QStringLiteral("SIGKILL %1 (%2): %3").arg(pid).arg(imageName,
                   sent ? QStringLiteral("sent") : QString::fromLocal8Bit(strerror(errno)));
    }

    QElapsedTimer timer;
    timer.start();
    while (!pids.isEmpty() && timer.elapsed() < timeoutMs) {
        pids = findProcesses(imageName);
        if (!pids.isEmpty())
            QThread::msleep(20);
    }
    if (!pids.isEmpty())
        report << QStringLiteral("still running after %1 ms: %2 process(es)").arg(timeoutMs).arg(pids.size());
    if (report.isEmpty())
        report << QStringLiteral("no process named %1").arg(imageName);
    return report.join(QLatin1Char('\n'));
}

} // namespace Platform
