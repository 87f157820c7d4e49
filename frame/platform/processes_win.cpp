// Windows implementation notes: by name alone, tasklist.exe and taskkill.exe,
// each waited for at most timeoutMs. Inside a folder, a Toolhelp32 snapshot
// lists the processes with that image name (case-insensitive, as Windows names
// files) and QueryFullProcessImageNameW tells where each one's executable lies;
// a process that cannot be opened for that query (a protected one) does not
// count. Matching ones are ended with TerminateProcess and waited for. What
// this process holds is what GetModuleHandleW finds: its program and libraries.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // QueryFullProcessImageNameW
#endif

#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <string>

#include <windows.h>
#include <tlhelp32.h>

namespace Platform {

namespace {

bool runningByName(const QString &imageName, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("tasklist.exe"),
                  {QStringLiteral("-fi"), QStringLiteral("imagename eq %1").arg(imageName)});
    return process.waitForFinished(timeoutMs) && process.readAll().contains(imageName.toUtf8());
}

// The folder as the image paths spell it: native separators, with a trailing one.
QString folderPrefix(const QString &folder)
{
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

// The processes named imageName whose executable lies inside prefix, opened for
// what the caller asks (querying is always included).
QList<HANDLE> openMatching(const QString &imageName, const QString &prefix, DWORD access)
{
    QList<HANDLE> found;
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
        const HANDLE process =
            OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        const QString path = imagePath(process);
        if (!path.isEmpty() && path.startsWith(prefix, Qt::CaseInsensitive)
            && QFileInfo(path).fileName().compare(imageName, Qt::CaseInsensitive) == 0)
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

bool processRunning(const QString &imageName, const QString &insideFolder, int timeoutMs)
{
    if (insideFolder.isEmpty())
        return runningByName(imageName, timeoutMs);
    const QList<HANDLE> found = openMatching(imageName, folderPrefix(insideFolder), 0);
    for (HANDLE process : found)
        CloseHandle(process);
    return !found.isEmpty();
}

QString killProcesses(const QString &imageName, const QString &insideFolder, int timeoutMs)
{
    if (insideFolder.isEmpty()) {
        QProcess process;
        process.start(QStringLiteral("taskkill.exe"), {QStringLiteral("-F"), QStringLiteral("/IM"), imageName});
        if (!process.waitForFinished(timeoutMs))
            return QString();
        return QString::fromLocal8Bit(process.readAll());
    }

    const QList<HANDLE> found =
        openMatching(imageName, folderPrefix(insideFolder), PROCESS_TERMINATE | SYNCHRONIZE);
    QStringList report;
    QElapsedTimer timer;
    timer.start();
    for (HANDLE process : found) {
        const DWORD pid = GetProcessId(process);
        const bool sent = TerminateProcess(process, 1);
        const DWORD error = sent ? 0 : GetLastError();
        const qint64 left = qMax<qint64>(0, timeoutMs - timer.elapsed());
        const bool gone = WaitForSingleObject(process, DWORD(left)) == WAIT_OBJECT_0;
        report << QStringLiteral("TerminateProcess %1 (%2): %3").arg(pid).arg(imageName,
                   !sent ? QStringLiteral("error %1").arg(error)
                         : gone ? QStringLiteral("ended") : QStringLiteral("still running"));
        CloseHandle(process);
    }
    if (report.isEmpty())
        report << QStringLiteral("no process named %1 in %2").arg(imageName, QDir::toNativeSeparators(insideFolder));
    return report.join(QLatin1Char('\n'));
}

} // namespace Platform
