// Windows implementation notes: the processes are listed with a Toolhelp32
// snapshot and ended with TerminateProcess, the calls that tasklist.exe and
// taskkill.exe make themselves; wine's tasklist prints nothing, and a tool's
// output would have to be parsed in the console's code page. Image names compare
// without regard to case, as Windows treats them. This process never matches
// itself.

#include "processes.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QVector>

#include <windows.h>
#include <tlhelp32.h>

namespace Platform {

namespace {

QVector<DWORD> findProcesses(const QString &imageName)
{
    QVector<DWORD> pids;
    if (imageName.isEmpty())
        return pids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return pids;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != self
            && QString::fromWCharArray(entry.szExeFile).compare(imageName, Qt::CaseInsensitive) == 0)
            pids.append(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return pids;
}

QString errorText(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message;
}

} // namespace

bool processRunning(const QString &imageName, int)
{
    return !findProcesses(imageName).isEmpty();
}

QString killProcesses(const QString &imageName, int timeoutMs)
{
    QStringList report;
    QVector<HANDLE> ending;
    const QVector<DWORD> pids = findProcesses(imageName);
    for (DWORD pid : pids) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process || !TerminateProcess(process, 1)) {
            report << QStringLiteral("TerminateProcess %1 (%2): %3").arg(pid).arg(imageName, errorText(GetLastError()));
            if (process)
                CloseHandle(process);
            continue;
        }
        report << QStringLiteral("TerminateProcess %1 (%2): done").arg(pid).arg(imageName);
        ending.append(process);
    }
    // TerminateProcess only starts the end; wait until each one is gone.
    const QDeadlineTimer deadline(timeoutMs);
    int still = 0;
    for (HANDLE process : qAsConst(ending)) {
        if (WaitForSingleObject(process, DWORD(qMax<qint64>(0, deadline.remainingTime()))) != WAIT_OBJECT_0)
            ++still;
        CloseHandle(process);
    }
    if (still)
        report << QStringLiteral("still running after %1 ms: %2 process(es)").arg(timeoutMs).arg(still);
    if (report.isEmpty())
        report << QStringLiteral("no process named %1").arg(imageName);
    return report.join(QLatin1Char('\n'));
}

} // namespace Platform
