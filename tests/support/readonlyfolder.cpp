/*
 * Makes a folder unwritable in one of two ways, chosen by the effective user id, then checks the
 * result by trying to create a probe file. Every failure sets m_reason. m_mounted and m_modes hold
 * what restore() must undo, so restore() can run from any failure path and again from the
 * destructor. leaveSharedMounts() acts at most once per process.
 */
#include "readonlyfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private mount namespace keeps the bind mount out of everyone else's view and
// lets it vanish with the process, should a test crash before undoing it. Where
// that is not allowed (a threaded process), the mount is undone by hand all the same.
void leaveSharedMounts()
{
    // Only the first call tries; a failed unshare is not attempted again.
    static bool tried = false;
    if (tried)
        return;
    tried = true;
    if (::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

QString osError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &folder)
    : m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
    if (!QFileInfo(m_folder).isDir()) {
        m_reason = QStringLiteral("%1 is not a folder").arg(m_folder);
        return;
    }
    // Each way writes its own m_reason when it fails, so the constructor only returns.
    const bool done = ::geteuid() == 0 ? mountReadOnly() : removeWriteBits();
    if (!done)
        return;
    // The steps' success is not taken as proof; only a probe file that cannot be created counts as
    // read-only.
    m_readOnly = refusesWrites();
    if (!m_readOnly) {
        m_reason = QStringLiteral("%1 still accepts writes").arg(m_folder);
        restore();
    }
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    restore();
}

bool ReadOnlyFolder::mountReadOnly()
{
    leaveSharedMounts();
    const QByteArray path = QFile::encodeName(m_folder);
    // Binding the folder onto itself creates a mount point that can then be remounted on its own.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_reason = QStringLiteral("cannot bind-mount %1 as root: %2").arg(m_folder, osError());
        return false;
    }
    // Set before the remount so that restore() also removes the bind if the remount fails.
    m_mounted = true;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        m_reason = QStringLiteral("cannot remount %1 read-only: %2").arg(m_folder, osError());
        restore();
        return false;
    }
    return true;
}

bool ReadOnlyFolder::removeWriteBits()
{
    // The files too: QSettings writes straight into a file it cannot replace.
    QStringList paths = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (QString &name : paths)
        name = m_folder + QLatin1Char('/') + name;
    // The folder itself comes last, after the files inside it have been handled.
    paths.append(m_folder);
    for (const QString &path : qAsConst(paths)) {
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        // An entry that has vanished since the listing is skipped and not recorded.
        if (::lstat(native.constData(), &st) != 0)
            continue;
        // The mode is stored before the change, so restore() can put it back; for example, 0644
        // becomes 0444 and 0755 becomes 0555.
        m_modes.insert(path, st.st_mode & 07777);
        if (::chmod(native.constData(), st.st_mode & 07777 & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
            m_reason = QStringLiteral("cannot change the mode of %1: %2").arg(path, osError());
            restore();
            return false;
        }
    }
    return true;
}

bool ReadOnlyFolder::refusesWrites() const
{
    const QByteArray probe = QFile::encodeName(m_folder + QStringLiteral("/.readonly-probe"));
    // Any failure to create the file counts as a refusal, whatever the errno.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.constData());
        // The probe is removed again, so a writable folder is left without a trace.
        return false;
    }
    return true;
}

void ReadOnlyFolder::restore()
{
    if (m_mounted) {
        const QByteArray path = QFile::encodeName(m_folder);
        // MNT_DETACH detaches even a busy mount; if it fails, m_mounted stays true and the
        // destructor tries again.
        if (::umount2(path.constData(), MNT_DETACH) == 0)
            m_mounted = false;
        else
            qWarning("cannot unmount %s: %s", path.constData(), std::strerror(errno));
    }
    // The chmod results are not checked; the map is cleared so that a second restore() does
    // nothing to the modes.
    for (auto it = m_modes.cbegin(); it != m_modes.cend(); ++it)
        ::chmod(QFile::encodeName(it.key()).constData(), it.value());
    m_modes.clear();
}
