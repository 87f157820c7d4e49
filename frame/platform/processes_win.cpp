// Windows implementation notes: the processes are listed with a Toolhelp32
// snapshot and ended with TerminateProcess, the calls that tasklist.exe and
// taskkill.exe make themselves; wine's tasklist prints nothing, and a tool's
// output would have to be parsed in the console's code page. Image names compare
// without regard to case, as Windows treats them. Inside a folder,
// QueryFullProcessImageNameW tells where each one's executable lies; a process
// that cannot be opened for that query (a protected one) does not count. This
// process never matches itself. What this process holds is what GetModuleHandleW
// finds: its program and libraries.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // QueryFullProcessImageNameW
#endif

#include "processes.h"
#include "systemerror_win_p.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <string>

#include <windows.h>
#include <tlhelp32.h>

namespace Platform {

namespace {

// The folder as the image paths spell it: native separators, with a trailing
// one; empty for "any folder".
QString folderPrefix(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    QString clean = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (!clean.endsWith(QLatin1Char('\\')))
        clean += QLatin1Char('\\');
    return clean;
}

QString imagePath(HANDLE process)
{
    wchar_t buffer[32768];
    DWORD size = DWORD(sizeof buffer / sizeof buffer[0]);
    if (!QueryFullProcessImageNameW(process, 0, buffer, &size))
        return QString();
    return QString::fromWCharArray(buffer, int(size));
}

bool insidePrefix(HANDLE process, const QString &imageName, const QString &prefix)
{
    if (prefix.isEmpty())
        return true;
    const QString path = imagePath(process);
    return !path.isEmpty() && path.startsWith(prefix, Qt::CaseInsensitive)
           && QFileInfo(path).fileName().compare(imageName, Qt::CaseInsensitive) == 0;
}

// The processes named imageName (inside prefix, when one is given), opened for
// what the caller asks (querying is always included).
QList<HANDLE> openMatching(const QString &imageName, const QString &prefix, DWORD access)
{
    QList<HANDLE> found;
    if (imageName.isEmpty())
        return found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self
            || QString::fromWCharArray(entry.szExeFile).compare(imageName, Qt::CaseInsensitive) != 0)
            continue;
        const HANDLE process = OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        if (insidePrefix(process, imageName, prefix))
            found.append(process);
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

bool heldBySelf(const QString &file)
{
    const std::wstring path = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()).toStdWString();
    return GetModuleHandleW(path.c_str()) != nullptr;
}

bool processRunning(const QString &imageName, const QString &insideFolder)
{
    const QList<HANDLE> found = openMatching(imageName, folderPrefix(insideFolder), 0);
    for (HANDLE process : found)
        CloseHandle(process);
    return !found.isEmpty();
}

QString killProcesses(const QString &imageName, const QString &insideFolder, int timeoutMs)
{
    const QList<HANDLE> found = openMatching(imageName, folderPrefix(insideFolder), PROCESS_TERMINATE | SYNCHRONIZE);
    QStringList report;
    QList<HANDLE> ending;
    for (HANDLE process : found) {
        const DWORD pid = GetProcessId(process);
        if (!TerminateProcess(process, 1)) {
            report << QStringLiteral("TerminateProcess %1 (%2): %3").arg(pid).arg(imageName, systemErrorText(GetLastError()));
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
