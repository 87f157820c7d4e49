/*
 * Tests the program helpers on real Windows: startProgram runs winprobe from a folder whose name
 * holds a space, and runBatchFile returns exit codes and ends the batch's child when the time cap
 * hits. openPermissions must add an inheritable full-access entry for the current user only on the
 * given folder, add nothing on a second run and refuse a symbolic link, and a folder named to
 * removeFolderAfterExit must vanish after the asking process exits. The static helpers read and
 * write access lists as SDDL text with the Win32 security API, so the checks do not rely on the
 * code under test.
 */
#include "platform/processes.h"
#include "platform/programs.h"
#include "sandbox.h"

#include <QtTest>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

// The external programs on Windows: the client started through explorer, batch
// files under cmd.exe, the permission step and the folder removed after exit.
class tst_Programs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startProgramRunsInItsFolder();
    void batchFileExitCodeAndTimeout();
    void openPermissionsGrantsTheUser();
    void openPermissionsRefusesALink();
    void folderRemovedAfterExit();

private:
    static QString sddl(const QString &path);
    static bool setSddl(const QString &path, const QString &text);
    static QString userSid();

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
}

// The folder's access list in the system's own text form, read independently of the code under test.
QString tst_Programs::sddl(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString native = QDir::toNativeSeparators(path);
    // Only the DACL is requested, so owner and group never appear in the text and comparisons
    // ignore them.
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(native.utf16()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return QString();
    LPWSTR text = nullptr;
    QString result;
    // A failed conversion leaves the result empty, so the caller gets an empty string either way.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        result = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

bool tst_Programs::setSddl(const QString &path, const QString &text)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(text.utf16()), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    const QString native = QDir::toNativeSeparators(path);
    // DACL_SECURITY_INFORMATION replaces the folder's whole DACL with the one parsed from the
    // text.
    const bool ok = SetFileSecurityW(reinterpret_cast<LPCWSTR>(native.utf16()), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return ok;
}

QString tst_Programs::userSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    // A fixed 256-byte buffer; if TOKEN_USER does not fit, GetTokenInformation fails and the empty
    // string is returned.
    QByteArray buffer(256, 0);
    DWORD size = 0;
    LPWSTR text = nullptr;
    QString sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

void tst_Programs::startProgramRunsInItsFolder()
{
    // The space in "1.0 x" makes a path that is not quoted correctly fail to start.
    const QString client = sandbox->installProgram(QStringLiteral("winprobe.exe"), QStringLiteral("Zorvane/1.0 x"));
    QVERIFY(!client.isEmpty());
    QVERIFY(Platform::startProgram(client));
    const QString started = sandbox->path(QStringLiteral("Zorvane/1.0 x/started.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, 30000);
    QFile file(started);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Both sides are canonicalised, so separator and spelling differences do not fail the
    // comparison.
    QCOMPARE(QDir(QString::fromUtf8(file.readAll())).canonicalPath(), QDir(sandbox->path(QStringLiteral("Zorvane/1.0 x"))).canonicalPath());

    QVERIFY(!Platform::startProgram(sandbox->path(QStringLiteral("Zorvane/missing.exe"))));
}

void tst_Programs::batchFileExitCodeAndTimeout()
{
    // %~dp0 writes a.out next to the batch file whatever the working folder, and exit /b 3 sets
    // the exit code the call must return.
    const QString ok = sandbox->writeFile(QStringLiteral("run dir/a.bat"), "@echo off\r\necho done> \"%~dp0a.out\"\r\nexit /b 3\r\n");
    QCOMPARE(Platform::runBatchFile(ok), 3);
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("run dir/a.out"))));

    // The time cap ends what the batch file started too, not only cmd.exe.
    const QString slow = sandbox->writeFile(QStringLiteral("slow.bat"), "@ping -n 30 127.0.0.1>nul\r\n");
    QCOMPARE(Platform::runBatchFile(slow, 300), -1);
    // No ping may outlive the capped run.
    QVERIFY(!Platform::processRunning(QStringLiteral("ping.exe")));
}

void tst_Programs::openPermissionsGrantsTheUser()
{
    const QString product = sandbox->path(QStringLiteral("Zorvane/ZorvaneTK"));
    const QString sibling = sandbox->path(QStringLiteral("Zorvane/Other"));
    sandbox->writeFile(QStringLiteral("Zorvane/ZorvaneTK/1.0/ZorvaneTK.exe"), "MZ");
    sandbox->writeFile(QStringLiteral("Zorvane/Other/x.txt"), "x");
    const QString sid = userSid();
    QVERIFY2(sid.startsWith(QLatin1String("S-1-")), qPrintable(sid));
    const QString parentBefore = sddl(sandbox->path(QStringLiteral("Zorvane")));
    const QString siblingBefore = sddl(sibling);
    // Allow, inherited by files and subfolders, full access, for the current user's SID.
    const QString entry = QStringLiteral("(A;OICI;FA;;;%1)").arg(sid);
    // As below Program Files: the system may change everything, everyone else only read.
    const QString system = QStringLiteral("(A;OICI;FA;;;SY)");
    const QString everyoneReads = QStringLiteral("(A;OICI;0x1200a9;;;WD)");
    // "D:P" marks the DACL protected, so no inherited entry already grants the user access before
    // the call.
    QVERIFY(setSddl(product, QStringLiteral("D:P") + system + everyoneReads));
    QVERIFY2(!sddl(product).contains(entry), qPrintable(sddl(product)));

    QVERIFY(Platform::openPermissions(product));
    const QString after = sddl(product);
    // The two original entries must remain next to the added one.
    QVERIFY2(after.contains(entry) && after.contains(system) && after.contains(everyoneReads), qPrintable(after));
    // Only added, and only on the folder given.
    QCOMPARE(sddl(sandbox->path(QStringLiteral("Zorvane"))), parentBefore);
    QCOMPARE(sddl(sibling), siblingBefore);
    // A second run finds the grant and adds nothing.
    QVERIFY(Platform::openPermissions(product));
    QCOMPARE(sddl(product), after);

    QVERIFY(!Platform::openPermissions(sandbox->path(QStringLiteral("Zorvane/missing"))));
}

void tst_Programs::openPermissionsRefusesALink()
{
    const QString target = sandbox->path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(target));
    const QString link = sandbox->path(QStringLiteral("ZorvaneTK"));
    // wine 8 reports success and makes nothing; a link that is not there proves nothing.
    if (!CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(link).utf16()),
                             reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()),
                             SYMBOLIC_LINK_FLAG_DIRECTORY)
        || !QFileInfo::exists(link))
        QSKIP("this system makes no directory symbolic links");
    const QString before = sddl(target);
    // The link must be refused without touching its target's access list.
    QVERIFY(!Platform::openPermissions(link));
    QCOMPARE(sddl(target), before);
}

void tst_Programs::folderRemovedAfterExit()
{
    // A space and a percent sign in the path make the removal fail unless it is quoted correctly.
    const QString product = sandbox->path(QStringLiteral("Program Files/Zorvane 100%/ZorvaneTK"));
    sandbox->writeFile(QStringLiteral("Program Files/Zorvane 100%/ZorvaneTK/2.0/uninstall.exe"), "MZ");
    sandbox->writeFile(QStringLiteral("Program Files/Zorvane 100%/ZorvaneTK/2.0/data/read-only.txt"), "r");
    // A read-only file must not stop the removal.
    QFile::setPermissions(sandbox->path(QStringLiteral("Program Files/Zorvane 100%/ZorvaneTK/2.0/data/read-only.txt")),
                          QFile::ReadOwner);
    const QString probe = sandbox->installProgram(QStringLiteral("winprobe.exe"), QStringLiteral("bin"));
    QProcess leaver;
    // winprobe asks for the removal of the product folder and exits, so the removal happens only
    // after that process is gone.
    leaver.start(probe, {QStringLiteral("leave"), product});
    QVERIFY(leaver.waitForFinished(30000));
    QCOMPARE(leaver.exitCode(), 0);

    // The batch file is expected at the root of the current drive.
    const QString batch = QDir(QDir::rootPath()).filePath(QStringLiteral("ClearFRL.bat"));
    // Up to a minute, since the removal starts only after the probe has exited.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(product), 60000);
    QVERIFY(QFileInfo(sandbox->path(QStringLiteral("Program Files/Zorvane 100%"))).isDir()); // only what was named
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(batch), 30000); // and the batch file removes itself
}

QTEST_GUILESS_MAIN(tst_Programs)
#include "tst_programs.moc"
