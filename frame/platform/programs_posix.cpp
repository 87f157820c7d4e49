// POSIX implementation notes: the client starts detached in its own folder;
// batch files run under /bin/sh; the permission step hands the tree to the desktop
// user who started the installer (SUDO_UID/SUDO_GID under sudo, else ourselves)
// and gives that user write access. It never makes anything world-writable: write
// access for everyone on an autostarted program's folder would let any local user
// replace the program. The uninstaller's folder is removed after its exit by a
// detached /bin/sh instead of a batch file.

#include "programs.h"

#include <QDebug>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform {

bool startProgram(const QString &exePath)
{
    const QFileInfo info(exePath);
    qDebug() << "start" << exePath << "in" << info.absolutePath();
    return QProcess::startDetached(info.absoluteFilePath(), {}, info.absolutePath());
}

namespace {

// A batch file runs in a process group of its own, so that the time cap ends
// everything it started, not only the shell.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

} // namespace

int runBatchFile(const QString &file, int timeoutMs)
{
    qDebug() << "/bin/sh" << file;
    GroupProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/bin/sh"), {file});
    if (!process.waitForFinished(timeoutMs)) {
        qDebug() << "batch file did not finish:" << file << process.errorString();
        if (process.processId() > 0)
            ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

namespace {

bool grantOne(const QString &path, uid_t uid, gid_t gid, bool changeOwner)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) // links carry no permissions of their own; never follow them
        return !changeOwner || ::lchown(native.constData(), uid, gid) == 0;

    bool ok = true;
    if (changeOwner && ::lchown(native.constData(), uid, gid) != 0) {
        qDebug() << "chown" << path << strerror(errno);
        ok = false;
    }
    mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
    if (S_ISDIR(st.st_mode))
        mode |= S_IXUSR;
    mode &= ~mode_t(S_IWOTH);
    if (mode != (st.st_mode & 07777) && ::chmod(native.constData(), mode) != 0) {
        qDebug() << "chmod" << path << strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace

bool openPermissions(const QString &dir, int timeoutMs)
{
    bool changeOwner = false;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    bool uidOk = false, gidOk = false;
    const uint sudoUid = qEnvironmentVariable("SUDO_UID").toUInt(&uidOk);
    const uint sudoGid = qEnvironmentVariable("SUDO_GID").toUInt(&gidOk);
    if (::geteuid() == 0 && uidOk && gidOk) {
        uid = sudoUid;
        gid = sudoGid;
        changeOwner = true;
    }
    qDebug() << "grant" << dir << "to uid" << uid << "gid" << gid;

    QElapsedTimer timer;
    timer.start();
    bool ok = grantOne(dir, uid, gid, changeOwner);
    if (QFileInfo(dir).isSymLink())
        return ok; // what a link leads to is not ours to open
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (timer.elapsed() > timeoutMs) {
            qDebug() << "grant: gave up after" << timeoutMs << "ms";
            return false;
        }
        ok = grantOne(it.next(), uid, gid, changeOwner) && ok;
    }
    return ok;
}


// The helper is "/bin/sh -c" with the folder as its argument, so no script file is
// written anywhere. It learns of our end through a pipe: we hold the only write
// end, so its read returns when this process is gone, however it ends and without
// a fixed pause. It runs in a session of its own and is orphaned at once (double
// fork), so it is neither our child nor in our terminal's process group.
bool removeFolderAfterExit(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // Everything exec needs is prepared before fork: the child may only make
    // async-signal-safe calls.
    const char *const argv[] = {"/bin/sh", "-c", "read -r _; exec rm -rf -- \"$1\"", "sh", path.constData(),
                                nullptr};
    const long maxFd = ::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        qDebug() << "removal after exit: pipe:" << strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        qDebug() << "removal after exit: fork:" << strerror(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t helper = ::fork();
        if (helper != 0)
            ::_exit(helper < 0 ? 1 : 0);
        ::dup2(ends[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        for (long fd = STDERR_FILENO + 1; fd < maxFd; ++fd)
            ::close(int(fd));
        ::execv(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // ends[1] stays open on purpose until the process ends.
    const bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    qDebug() << "removal after exit of" << folder << (started ? "scheduled" : "could not start");
    return started;
}

} // namespace Platform
