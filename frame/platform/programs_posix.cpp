// POSIX implementation notes: the client starts detached in its own folder;
// batch files run under /bin/sh; the permission step hands the tree to the desktop
// user who started the installer (SUDO_UID/SUDO_GID under sudo, else ourselves)
// and gives that user write access. It never makes anything world-writable: write
// access for everyone on an autostarted program's folder would let any local user
// replace the program.

#include "programs.h"

#include <QDebug>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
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

} // namespace Platform
