/*
 * Tests the POSIX program helpers, each test function in a fresh Sandbox tree: starting a program
 * in its own folder, getting a batch file's exit status under a time cap, and handing a product
 * folder to the desktop user with openPermissions. The openPermissions test is table-driven: each
 * row plants one intruder at 1.0/x, records the mode and owner of the watched paths, and then runs
 * the call. The call runs in-process, or inside a child with a private mount namespace through the
 * frameprobe helper. The test then requires the watched paths to be unchanged, and the
 * installation to be owned by the desktop user with owner write added. When the tests run as root,
 * SUDO_UID and SUDO_GID name that user, and cleanup clears them.
 */
#include "platform/programs.h"
#include "sandbox.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// The external programs' stand-ins: starting the client, batch files, permissions.
class tst_Programs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startProgramRunsInItsFolder();
    void batchFileExitCodeAndTimeout();
    void openPermissions_data();
    void openPermissions();
    void openPermissionsRefusesALinkedFolder();

private:
    // Recreated in init and dropped in cleanup, so each test function starts on an empty tree.
    QScopedPointer<Sandbox> sandbox;
};

void tst_Programs::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Programs::cleanup()
{
    sandbox.reset();
    // openPermissions sets these when running as root; clearing them keeps one row's user from
    // leaking into later tests.
    qunsetenv("SUDO_UID");
    qunsetenv("SUDO_GID");
}

void tst_Programs::startProgramRunsInItsFolder()
{
    const QString client = sandbox->writeFile(QStringLiteral("opt/v1/Client.exe"), "#!/bin/sh\npwd > started\n");
    // Without the owner's execute bit the script could not be started at all.
    QVERIFY(QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(Platform::startProgram(client));
    // startProgram does not wait, so the test polls until the file exists and then until pwd's
    // output is in it, because the redirection creates the file empty first.
    QTRY_VERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("opt/v1/started"))));
    QFile started(sandbox->path(QStringLiteral("opt/v1/started")));
    QTRY_VERIFY(started.size() > 0);
    QVERIFY(started.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(started.readAll()).trimmed(), sandbox->path(QStringLiteral("opt/v1")));

    // A program that does not exist must report failure.
    QVERIFY(!Platform::startProgram(sandbox->path(QStringLiteral("opt/v1/missing.exe"))));
}

void tst_Programs::batchFileExitCodeAndTimeout()
{
    const QString ok = sandbox->writeFile(QStringLiteral("a.bat"), "echo done > a.out\nexit 3\n");
    QCOMPARE(Platform::runBatchFile(ok), 3);
    const QString slow = sandbox->writeFile(QStringLiteral("slow.bat"), "sleep 30\n");
    QElapsedTimer timer;
    timer.start();
    // The 300 ms cap cuts the 30-second sleep short and gives -1; the 10 s bound on elapsed time
    // shows the call did not wait for the sleep.
    QCOMPARE(Platform::runBatchFile(slow, 300), -1);
    QVERIFY(timer.elapsed() < 10000);
}

namespace {

// Mode and owner of an entry itself (a link is not followed).
QString stateOf(const QString &path)
{
    struct stat st;
    // lstat reports a link itself rather than its target; any failure reads as "missing", so a
    // vanished path also differs from its recorded state.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type, so
    // a 0755 file owned by 1000 reads "0755 1000".
    return QStringLiteral("%1 %2").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(st.st_uid);
}

bool setOwner(const QString &path, uid_t uid)
{
    // lchown changes the entry itself even when it is a link, and uses the uid as the group id
    // too.
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A private mount namespace for the rows that mount something: the mount and
// the walk happen in a child, and the mount vanishes with it.
bool canUnshare()
{
    // The run succeeds only where this process may create a new mount namespace; the mount rows
    // skip otherwise.
    return QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) == 0;
}

// Also the owner the installation is expected to get when the tests run as root.
const uid_t desktopUser = 4343; // SUDO_UID while the tests run as root
// Owner of the intruders that must keep a foreign owner.
const uid_t thirdUser = 4242;

} // namespace

// Each value selects what openPermissions plants at 1.0/x.
enum class Intruder {
    None,
    LinkToFile,
    LinkToFolder,
    BindMount,
    OtherFileSystem,
    OtherOwnersFile,
    OtherOwnersFolder,
    HardLinkOut,
    SetIdFile,
    Fifo,
    DeviceNode,
    Socket,
    StickyFolder,
};
// Needed so Intruder can be a QTest data column.
Q_DECLARE_METATYPE(Intruder)

void tst_Programs::openPermissions_data()
{
    QTest::addColumn<Intruder>("intruder");
    // Rows marked true skip unless the effective uid is 0.
    QTest::addColumn<bool>("needsRoot");

    QTest::newRow("only the installation") << Intruder::None << false;
    QTest::newRow("link to a file outside") << Intruder::LinkToFile << false;
    QTest::newRow("link to a folder outside") << Intruder::LinkToFolder << false;
    QTest::newRow("bind mount of a folder outside") << Intruder::BindMount << true;
    QTest::newRow("another file system mounted") << Intruder::OtherFileSystem << true;
    QTest::newRow("file of another owner") << Intruder::OtherOwnersFile << true;
    QTest::newRow("folder of another owner") << Intruder::OtherOwnersFolder << true;
    QTest::newRow("hard link to a file outside") << Intruder::HardLinkOut << true;
    QTest::newRow("set-user-id file") << Intruder::SetIdFile << true;
    QTest::newRow("FIFO") << Intruder::Fifo << false;
    QTest::newRow("device node") << Intruder::DeviceNode << true;
    QTest::newRow("socket") << Intruder::Socket << false;
    QTest::newRow("sticky folder") << Intruder::StickyFolder << true;
}

// The product folder holds the installation and one intruder at 1.0/x. The
// installation is handed over and opened for the desktop user; the intruder and
// whatever it leads to keep their mode and owner.
void tst_Programs::openPermissions()
{
    QFETCH(Intruder, intruder);
    QFETCH(bool, needsRoot);
    // Root decides both whether SUDO_UID is set and which uid must own the installation
    // afterwards.
    const bool root = ::geteuid() == 0;
    if (needsRoot && !root)
        QSKIP("needs root: other owners, device nodes and mounts");
    if (root) {
        qputenv("SUDO_UID", QByteArray::number(desktopUser));
        qputenv("SUDO_GID", QByteArray::number(desktopUser));
    }

    const QString product = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK"));
    const QString exe = sandbox->writeFile(product + QStringLiteral("/1.0/Client.exe"), "x");
    const QString data = sandbox->writeFile(product + QStringLiteral("/1.0/data/.hidden"), "h");
    // 0555 and 0446 become 0755 and 0646 afterwards: only the owner's write bit is added.
    QVERIFY(setMode(exe, 0555));
    QVERIFY(setMode(data, 0446)); // "other" may already write: that stays
    const QString outside = sandbox->path(QStringLiteral("outside"));
    const QString kept = sandbox->writeFile(QStringLiteral("outside/kept.txt"), "kept");
    // Both are made read-only, so any change made through a link or an inode shared with x shows
    // in their recorded state.
    QVERIFY(setMode(kept, 0400) && setMode(outside, 0500));
    const QString x = product + QStringLiteral("/1.0/x");

    // Paths whose state must be identical before and after the call; outside and kept are always
    // watched, and rows add x and what lies in it.
    QStringList watched{outside, kept};
    QString mountScript; // run in the child before the walk; $1 is x, $2 outside
    // -1 means no socket; a bound socket is kept open until the call has run.
    int socketFd = -1;
    switch (intruder) {
    case Intruder::None:
        break;
    case Intruder::LinkToFile:
        QVERIFY(QFile::link(kept, x));
        break;
    case Intruder::LinkToFolder:
        QVERIFY(QFile::link(outside, x));
        break;
    case Intruder::BindMount:
        // Only an empty mount point is made here; the bind mount exists only inside the child.
        QVERIFY(QDir().mkpath(x));
        mountScript = QStringLiteral("mount --bind \"$2\" \"$1\"");
        break;
    case Intruder::OtherFileSystem:
        // Only the child sees the tmpfs, so it reports the modes inside it.
        QVERIFY(QDir().mkpath(x));
        // The tmpfs root is 0500 and its file 0400, both owned by uid 0, which is what the
        // comparison after the child's run expects to see unchanged.
        mountScript = QStringLiteral("mount -t tmpfs -o mode=0500 none \"$1\" && echo t > \"$1/f\" && chmod 400 \"$1/f\"");
        break;
    case Intruder::OtherOwnersFile:
        sandbox->writeFile(product + QStringLiteral("/1.0/x"), "theirs");
        // A read-only file of another user inside the product must keep both its mode and its
        // owner.
        QVERIFY(setMode(x, 0400) && setOwner(x, thirdUser));
        watched << x;
        break;
    case Intruder::OtherOwnersFolder: {
        const QString inner = sandbox->writeFile(product + QStringLiteral("/1.0/x/inner"), "ours, in theirs");
        // A file the test owns inside another user's folder must keep its state, as must the
        // folder.
        QVERIFY(setMode(inner, 0400) && setMode(x, 0700) && setOwner(x, thirdUser));
        watched << x << inner;
        break;
    }
    case Intruder::HardLinkOut:
        // x and kept are then one inode, so any change through x would show on the watched kept.
        QCOMPARE(::link(QFile::encodeName(kept).constData(), QFile::encodeName(x).constData()), 0);
        break;
    case Intruder::SetIdFile:
        sandbox->writeFile(product + QStringLiteral("/1.0/x"), "set-id");
        QVERIFY(setMode(x, 04500)); // a chown would clear the bit
        watched << x;
        break;
    case Intruder::Fifo:
        // The FIFO is only ever created, never opened.
        QCOMPARE(::mkfifo(QFile::encodeName(x).constData(), 0400), 0);
        watched << x;
        break;
    case Intruder::DeviceNode:
        // mknod can fail even as root, for example in a restricted container, so the row skips and
        // reports errno instead of failing.
        if (::mknod(QFile::encodeName(x).constData(), S_IFCHR | 0400, makedev(1, 3)) != 0)
            QSKIP(qPrintable(QStringLiteral("mknod: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        watched << x;
        break;
    case Intruder::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(x);
        // sun_path must hold the name and its terminating NUL; the zero-initialised address
        // supplies the NUL.
        if (name.size() >= int(sizeof address.sun_path))
            QSKIP("the sandbox path is too long for a socket");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        // bind creates the socket file at x.
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QVERIFY(setMode(x, 0400));
        watched << x;
        break;
    }
    case Intruder::StickyFolder: {
        const QString inner = sandbox->writeFile(product + QStringLiteral("/1.0/x/inner"), "shared");
        // A world-writable sticky folder and a read-only file in it must both keep their mode.
        QVERIFY(setMode(inner, 0400) && setMode(x, 01777));
        watched << x << inner;
        break;
    }
    }

    // Snapshot taken after the intruder is in place and before the call.
    QMap<QString, QString> before;
    for (const QString &path : qAsConst(watched))
        before.insert(path, stateOf(path));

    if (mountScript.isEmpty()) {
        QVERIFY(Platform::openPermissions(product));
    } else {
        if (!canUnshare())
            QSKIP("no private mount namespace here");
        QProcess child;
        // The && chain makes a failed mount, permission step or stat give a nonzero exit, which is
        // reported together with stderr.
        const QString script = mountScript
                               + QStringLiteral(" && \"$3\" permissions \"$4\" && stat -c '%a %u' \"$1\" \"$1\"/*");
        // The "sh" after the script becomes $0, so x, outside, the probe and the product are $1 to
        // $4; private propagation keeps the mount from reaching the parent namespace.
        child.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                                QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("sh"),
                                                QStringLiteral("-c"), script, QStringLiteral("sh"), x, outside,
                                                Sandbox::binDir() + QStringLiteral("/frameprobe"), product});
        QVERIFY(child.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        QVERIFY2(child.exitCode() == 0, qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
        // The mount point and the file in it, as seen inside the namespace.
        QCOMPARE(output, QStringLiteral("ok\n500 0\n400 0"));
    }
    // Closed only now, so the socket file existed throughout the walk.
    if (socketFd >= 0)
        ::close(socketFd);

    // Prefixing the path makes a failed comparison name the entry that changed.
    for (const QString &path : qAsConst(watched))
        QCOMPARE(path + QLatin1Char(' ') + stateOf(path), path + QLatin1Char(' ') + before.value(path));
    // The installation itself is the desktop user's now, with nothing taken away.
    const uint user = root ? desktopUser : ::getuid();
    QCOMPARE(stateOf(exe), QStringLiteral("0755 %1").arg(user));
    QCOMPARE(stateOf(data), QStringLiteral("0646 %1").arg(user));
    // Only the owner field is compared for the product folder; its mode is checked just for the
    // owner's write bit.
    QCOMPARE(stateOf(product).section(QLatin1Char(' '), 1), QString::number(user));
    QVERIFY(QFileInfo(product).permissions() & QFile::WriteOwner);
}

void tst_Programs::openPermissionsRefusesALinkedFolder()
{
    // A symlink to a product folder must be refused, and so must a missing path.
    const QString product = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK"));
    const QString exe = sandbox->writeFile(product + QStringLiteral("/1.0/Client.exe"), "x");
    QVERIFY(setMode(exe, 0500));
    const QString link = sandbox->path(QStringLiteral("opt/link"));
    QVERIFY(QFile::link(product, link));
    QVERIFY(!Platform::openPermissions(link));
    QVERIFY(!Platform::openPermissions(sandbox->path(QStringLiteral("opt/missing"))));
    // Only the mode is compared: 0500 proves nothing was opened through the link.
    QCOMPARE(stateOf(exe).left(4), QStringLiteral("0500"));
}

QTEST_GUILESS_MAIN(tst_Programs)
#include "tst_programs.moc"
