// POSIX implementation notes: the client starts detached in its own folder;
// batch files run under /bin/sh; the permission step hands the tree to the desktop
// user who started the installer (SUDO_UID/SUDO_GID under sudo, else ourselves)
// and adds that user's read and write bits. It never makes anything
// world-writable: write access for everyone on an autostarted program's folder
// would let any local user replace the program. The walk goes entry by entry
// through O_PATH descriptors (openat with O_NOFOLLOW, statx, fchownat), so a link
// swapped in mid-walk is met as a link; the mode is set through /proc/self/fd,
// as fchmod refuses such descriptors. The uninstaller's folder is removed after
// its exit by a detached /bin/sh instead of a batch file.

#include "programs.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// What the walk hands over, and to whom.
struct Grant
{
    uid_t self = 0;           // the installer: what it created is handed over
    uid_t uid = 0;            // the desktop user
    gid_t gid = 0;
    bool changeOwner = false; // only root under sudo hands files to another user
    dev_t dev = 0;            // the top folder's file system
    QElapsedTimer timer;
    int timeoutMs = 0;
    bool ok = true;
    bool timedOut = false;
};

// Deeper trees are no installation of ours; the cap also bounds the open descriptors.
const int maxDepth = 128;

// The entry behind an O_PATH descriptor, never what a link names.
bool statOf(int fd, struct statx *st)
{
    return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                   STATX_TYPE | STATX_MODE | STATX_UID | STATX_NLINK, st)
           == 0;
}

bool isMountRoot(const struct statx &st)
{
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Whether an entry is ours to open up. Only plain files and folders are: a link,
// device node, FIFO or socket is left as it is, and so is anything on another
// file system (a mount point, also a bind mount of the same one), a sticky
// folder and what lies in it (shared by several users, never the installer's),
// and whatever belongs to a third user: the desktop user must never gain a file
// of someone else. The installer's own files are handed over only while a chown
// takes nothing with it: a file with a second hard link may be someone else's
// file linked in, and a chown would clear a set-id bit.
bool mayGrant(const struct statx &st, const Grant &grant, bool top)
{
    const mode_t type = st.stx_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR)
        return false;
    if (makedev(st.stx_dev_major, st.stx_dev_minor) != grant.dev || (!top && isMountRoot(st)))
        return false;
    if (type == S_IFDIR && (st.stx_mode & S_ISVTX))
        return false;
    if (st.stx_uid == grant.uid)
        return true;
    if (!grant.changeOwner || st.stx_uid != grant.self)
        return false;
    return type == S_IFDIR || (st.stx_nlink == 1 && !(st.stx_mode & (S_ISUID | S_ISGID)));
}

// Hands one entry to the desktop user and adds what that user needs: read and
// write, and entry for folders. Nothing is taken away.
bool grantOne(int fd, const struct statx &st, const Grant &grant, const QString &path)
{
    if (grant.changeOwner && st.stx_uid != grant.uid && ::fchownat(fd, "", grant.uid, grant.gid, AT_EMPTY_PATH) != 0) {
        qDebug() << "chown" << path << strerror(errno);
        return false;
    }
    const mode_t before = st.stx_mode & 07777;
    mode_t wanted = before | S_IRUSR | S_IWUSR;
    if ((st.stx_mode & S_IFMT) == S_IFDIR)
        wanted |= S_IXUSR;
    if (wanted == before)
        return true;
    // fchmod refuses an O_PATH descriptor; its /proc name reaches exactly the
    // inode it holds, however the folder changes meanwhile.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::chmod(self.constData(), wanted) != 0) {
        qDebug() << "chmod" << path << strerror(errno);
        return false;
    }
    return true;
}

void grantFolder(int fd, const QString &path, Grant &grant, int depth);

// name inside the folder dirFd, opened without following a link.
void grantEntry(int dirFd, const char *name, const QString &path, Grant &grant, int depth)
{
    const int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct statx st;
    if (fd < 0 || !statOf(fd, &st)) {
        qDebug() << "grant: cannot open" << path << strerror(errno);
        grant.ok = false;
    } else if (!mayGrant(st, grant, false)) {
        qDebug() << "grant: left as it is:" << path;
    } else if (grantOne(fd, st, grant, path)) {
        if ((st.stx_mode & S_IFMT) == S_IFDIR)
            grantFolder(fd, path, grant, depth + 1);
    } else {
        grant.ok = false;
    }
    if (fd >= 0)
        ::close(fd);
}

// Walks a folder through its descriptor, so a link swapped in for a folder
// mid-walk is met as a link and not followed.
void grantFolder(int fd, const QString &path, Grant &grant, int depth)
{
    if (depth > maxDepth) {
        qDebug() << "grant: too deep, not entered:" << path;
        grant.ok = false;
        return;
    }
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        qDebug() << "grant: cannot list" << path << strerror(errno);
        if (listFd >= 0)
            ::close(listFd);
        grant.ok = false;
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (grant.timer.elapsed() > grant.timeoutMs) {
            grant.timedOut = true;
            break;
        }
        grantEntry(::dirfd(dir), entry->d_name, path + QLatin1Char('/') + QFile::decodeName(entry->d_name), grant,
                   depth);
        if (grant.timedOut)
            break;
    }
    ::closedir(dir);
}

} // namespace

bool openPermissions(const QString &dir, int timeoutMs)
{
    Grant grant;
    grant.self = ::geteuid();
    grant.uid = ::getuid();
    grant.gid = ::getgid();
    bool uidOk = false, gidOk = false;
    const uint sudoUid = qEnvironmentVariable("SUDO_UID").toUInt(&uidOk);
    const uint sudoGid = qEnvironmentVariable("SUDO_GID").toUInt(&gidOk);
    if (grant.self == 0 && uidOk && gidOk) {
        grant.uid = sudoUid;
        grant.gid = sudoGid;
        grant.changeOwner = sudoUid != 0;
    }
    qDebug() << "grant" << dir << "to uid" << grant.uid << "gid" << grant.gid;

    const int top = ::open(QFile::encodeName(dir).constData(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (top < 0 || !statOf(top, &st)) {
        qDebug() << "grant: no folder at" << dir << strerror(errno);
        if (top >= 0)
            ::close(top);
        return false;
    }
    grant.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    grant.timeoutMs = timeoutMs;
    grant.timer.start();
    if (!mayGrant(st, grant, true)) {
        qDebug() << "grant: the folder is not ours to open:" << dir;
        grant.ok = false;
    } else if (grantOne(top, st, grant, dir)) {
        grantFolder(top, dir, grant, 0);
    } else {
        grant.ok = false;
    }
    ::close(top);
    if (grant.timedOut)
        qDebug() << "grant: gave up after" << timeoutMs << "ms";
    return grant.ok && !grant.timedOut;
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
