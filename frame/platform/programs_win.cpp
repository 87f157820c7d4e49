// Windows implementation notes: the client starts through explorer, so that it
// runs with the desktop user's own rights rather than the installer's elevated
// ones, in its own folder. Batch files run under cmd.exe. The permission step is
// icacls, checked afterwards through the folder's ACL and done with the security
// API where the tool left no trace (wine's icacls is a dummy). The uninstaller's
// folder is removed by the batch file "ClearFRL.bat" at the system drive's root.

#include "programs.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>
#include <QTextStream>

#include "permissions_win_p.h"

#include <windows.h>
#include <tlhelp32.h>

namespace Platform {

bool startProgram(const QString &exePath)
{
    const QFileInfo info(exePath);
    if (!info.isFile()) {
        qDebug() << "explorer: no program at" << QDir::toNativeSeparators(exePath);
        return false;
    }
    qDebug() << "explorer" << QDir::toNativeSeparators(info.absoluteFilePath());
    return QProcess::startDetached(QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(info.absoluteFilePath())},
                                   info.absolutePath());
}

namespace {

// A batch file runs in a job of its own, so that the time cap ends everything it
// started (a "ping" it waits for, say), not only cmd.exe. It starts suspended and
// is let go only once it is in the job, so nothing it starts slips out.
class BatchJob
{
public:
    BatchJob() : m_job(CreateJobObjectW(nullptr, nullptr)) {}
    ~BatchJob()
    {
        if (m_job)
            CloseHandle(m_job);
    }
    BatchJob(const BatchJob &) = delete;
    BatchJob &operator=(const BatchJob &) = delete;

    static void startSuspended(QProcess &process)
    {
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_SUSPENDED; });
    }
    // Puts the started process into the job and resumes its first thread.
    bool adopt(qint64 pid)
    {
        const HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
        const bool inJob = m_job && process && AssignProcessToJobObject(m_job, process);
        if (process)
            CloseHandle(process);
        const HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(threads, &entry); more; more = Thread32Next(threads, &entry)) {
            if (entry.th32OwnerProcessID != DWORD(pid))
                continue;
            if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
                ResumeThread(thread);
                CloseHandle(thread);
            }
        }
        CloseHandle(threads);
        return inJob;
    }
    void endAll() { TerminateJobObject(m_job, 1); }

private:
    HANDLE m_job;
};

} // namespace

int runBatchFile(const QString &file, int timeoutMs)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    qDebug() << "cmd.exe /c" << native;
    QProcess process;
    BatchJob job;
    BatchJob::startSuspended(process);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), native});
    if (!process.waitForStarted(timeoutMs))
        return -1;
    if (!job.adopt(process.processId()))
        qDebug() << "batch file runs outside a job; the time cap ends cmd.exe alone";
    if (!process.waitForFinished(timeoutMs)) {
        qDebug() << "batch file did not finish:" << native << process.errorString();
        job.endAll();
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool openPermissions(const QString &dir, int timeoutMs)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(dir).absoluteFilePath());
    PermissionGrant grant(native);
    if (!grant.isPlainFolder()) {
        qDebug() << "icacls: not a plain folder, left alone:" << native;
        return false;
    }
    if (grant.isGranted())
        return true;
    // (OI)(CI): the grant is inherited by everything below, so the tool never walks
    // the tree and never follows a link in it.
    const QString ace = QStringLiteral("*%1:(OI)(CI)F").arg(grant.userSid());
    qDebug() << "icacls" << native << "/grant" << ace;
    QProcess process;
    process.start(QStringLiteral("icacls"), {native, QStringLiteral("/grant"), ace, QStringLiteral("/q")});
    const bool ran = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit
                     && process.exitCode() == 0;
    if (ran && grant.isGranted())
        return true;
    qDebug() << "icacls left no grant" << (ran ? "" : process.errorString()) << "- granting through the ACL";
    return grant.grant();
}

// The batch file pauses with ping so that we have ended before "rd" runs. Should
// the folder still be there, as when this process took longer to end, it tries
// again for half a minute. It deletes itself with "del %0".
bool removeFolderAfterExit(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString batch = QDir::toNativeSeparators(QDir(QDir::rootPath()).filePath(QStringLiteral("ClearFRL.bat")));
    // Inside the quotes only "%" still means something to cmd.exe.
    const QString target =
        QDir::toNativeSeparators(QDir(folder).absolutePath()).replace(QLatin1Char('%'), QStringLiteral("%%"));
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "cannot write" << batch << file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForLocale());
    out << "ping -n 1 127.0.0.1>nul\r\n"
        << "set tries=0\r\n"
        << ":again\r\n"
        << "rd \"" << target << "\" /s /q\r\n"
        << "if not exist \"" << target << "\" goto done\r\n"
        << "set /a tries+=1\r\n"
        << "if %tries% geq 30 goto done\r\n"
        << "ping -n 2 127.0.0.1>nul\r\n"
        << "goto again\r\n"
        << ":done\r\n"
        << "del %0";
    out.flush();
    file.close();
    if (out.status() != QTextStream::Ok || file.error() != QFile::NoError)
        return false;
    qDebug() << "start" << batch;
    return QProcess::startDetached(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), batch}, QDir::rootPath());
}

} // namespace Platform
