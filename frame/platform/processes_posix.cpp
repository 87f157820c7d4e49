// POSIX implementation notes: /proc stands in for tasklist and taskkill. By name
// alone, a process matches when the file name of its executable, of its argv[0]
// or its comm equals the image name; comm is cut by the kernel at 15 bytes, so it
// is compared with the name cut the same way. A client started from a script thus
// matches by comm. Inside a folder, what the kernel knows decides: the
// executable behind /proc/<pid>/exe (links already resolved), or for a script
// its path among the interpreter's first two arguments, resolved the same way;
// argv[0] and comm alone say nothing about where a program lies. The signal goes
// through a pidfd where the kernel has them, so a pid reused after the check is
// never hit. Zombies are gone for our purposes, and this process never matches
// itself.

#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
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

// The executable as the kernel resolved it at exec; empty when it cannot be read.
QString executableOf(const QString &procDir)
{
    char target[4096];
    const ssize_t size = ::readlink(QFile::encodeName(procDir + QStringLiteral("/exe")).constData(), target,
                                    sizeof target);
    if (size <= 0 || size >= ssize_t(sizeof target))
        return QString();
    QString path = QFile::decodeName(QByteArray(target, int(size)));
    // A file deleted or replaced since it started still tells where it lay.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

struct Query
{
    QString imageName;
    QString folder; // canonical, with a trailing "/"; empty: by name alone
};

bool insideFolder(const QString &path, const Query &query)
{
    return QFileInfo(path).fileName() == query.imageName && path.startsWith(query.folder);
}

bool commMatches(const QString &procDir, const QString &imageName)
{
    const QByteArray comm = readProcFile(procDir + QStringLiteral("/comm")).trimmed();
    return !comm.isEmpty() && comm == imageName.toLocal8Bit().left(15);
}

// A script named by an absolute path: "/bin/sh /x/ZorvaneTK.exe ...", or with
// one option from its #! line before it.
bool scriptInsideFolder(const QList<QByteArray> &argv, const Query &query)
{
    for (int i = 1; i <= 2 && i < argv.size(); ++i) {
        const QString arg = QFile::decodeName(argv.at(i));
        if (!QDir::isAbsolutePath(arg))
            continue;
        const QString script = QFileInfo(arg).canonicalFilePath();
        if (!script.isEmpty() && insideFolder(script, query))
            return true;
    }
    return false;
}

bool matches(const QString &procDir, const Query &query)
{
    const QString exe = executableOf(procDir);
    // The command line only where the executable did not answer: every process is asked.
    auto argv = [&procDir] { return readProcFile(procDir + QStringLiteral("/cmdline")).split('\0'); };
    if (!query.folder.isEmpty()) {
        if (!exe.isEmpty() && insideFolder(exe, query))
            return true;
        return commMatches(procDir, query.imageName) && scriptInsideFolder(argv(), query);
    }

    if (!exe.isEmpty() && QFileInfo(exe).fileName() == query.imageName)
        return true;
    const QByteArray argv0 = argv().value(0);
    if (!argv0.isEmpty() && QFileInfo(QString::fromLocal8Bit(argv0)).fileName() == query.imageName)
        return true;
    return commMatches(procDir, query.imageName);
}

bool matches(pid_t pid, const Query &query)
{
    const QString dir = QStringLiteral("/proc/") + QString::number(pid);
    return matches(dir, query) && !isZombie(dir);
}

QList<pid_t> findProcesses(const Query &query)
{
    QList<pid_t> pids;
    if (query.imageName.isEmpty())
        return pids;
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok && pid != self && matches(pid, query))
            pids.append(pid);
    }
    return pids;
}

// An empty folder asks by name; a folder that does not exist holds no process.
// A sandbox (ZV_PROCESS_SCOPE) is a machine of its own: a process whose program
// lies outside it does not exist there, so tests that run side by side never see
// or end each other's clients.
bool makeQuery(const QString &imageName, const QString &asked, Query *query)
{
    query->imageName = imageName;
    const QString folder = asked.isEmpty() ? qEnvironmentVariable("ZV_PROCESS_SCOPE") : asked;
    if (folder.isEmpty())
        return true;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || canonical == QLatin1String("/"))
        return false;
    query->folder = canonical + QLatin1Char('/');
    return true;
}

// The check is repeated once the pidfd holds the process, so a pid that was
// reused in between is only hit when the new process matches too.
bool endProcess(pid_t pid, const Query &query)
{
    // Called by number: not every C library declares these for C++.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ENOSYS ? ::kill(pid, SIGKILL) == 0 : false;
    bool sent = false;
    if (!matches(pid, query))
        errno = ESRCH; // gone, or no longer the process that was found
    else
        sent = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return sent;
}

} // namespace

bool heldBySelf(const QString &)
{
    return false;
}

bool processRunning(const QString &imageName, const QString &insideFolder)
{
    Query query;
    return makeQuery(imageName, insideFolder, &query) && !findProcesses(query).isEmpty();
}

QString killProcesses(const QString &imageName, const QString &insideFolder, int timeoutMs)
{
    Query query;
    if (!makeQuery(imageName, insideFolder, &query))
        return QStringLiteral("no folder %1: no process of it runs").arg(insideFolder);
    QList<pid_t> pids = findProcesses(query);
    QStringList report;
    for (pid_t pid : qAsConst(pids)) {
        const bool sent = endProcess(pid, query);
        report << QStringLiteral("SIGKILL %1 (%2): %3").arg(pid).arg(imageName,
                   sent ? QStringLiteral("sent") : QString::fromLocal8Bit(strerror(errno)));
    }

    QElapsedTimer timer;
    timer.start();
    while (!pids.isEmpty() && timer.elapsed() < timeoutMs) {
        pids = findProcesses(query);
        if (!pids.isEmpty())
            QThread::msleep(20);
    }
    if (!pids.isEmpty())
        report << QStringLiteral("still running after %1 ms: %2 process(es)").arg(timeoutMs).arg(pids.size());
    if (report.isEmpty())
        report << (query.folder.isEmpty() ? QStringLiteral("no process named %1").arg(imageName)
                                          : QStringLiteral("no process named %1 in %2").arg(imageName, query.folder));
    return report.join(QLatin1Char('\n'));
}

} // namespace Platform
