// OutputFs on Windows: the wide-character Win32 calls, with the system's message
// for GetLastError() as the reason. NTFS has hard links; FAT volumes do not, and
// the caller copies there.

#include "outputfs.h"
#include "platform/systemerror_win_p.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <string>

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

namespace OutputFs {

bool makeFolders(const QString &path, QString *reason)
{
    if (QDir().mkpath(path))
        return true;
    // Which folder fails, and why.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;
    for (const QString &part : parts) {
        folder += folder.isEmpty() && part.endsWith(QLatin1Char(':')) ? part : QLatin1Char('/') + part;
        if (folder.endsWith(QLatin1Char(':')) || CreateDirectoryW(native(folder).c_str(), nullptr))
            continue;
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && QFileInfo(folder).isDir())
            continue;
        *reason = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), Platform::systemErrorText(error));
        return false;
    }
    *reason = QStringLiteral("%1: cannot be made").arg(QDir::toNativeSeparators(path));
    return false;
}

bool rename(const QString &from, const QString &to, QString *reason)
{
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), 0))
        return true;
    *reason = Platform::systemErrorText(GetLastError());
    return false;
}

bool hardLink(const QString &from, const QString &to)
{
    return CreateHardLinkW(native(to).c_str(), native(from).c_str(), nullptr);
}

// CREATE_NEW never replaces a key. Windows has no mode bits: the file takes the
// folder's ACL, so keys belong in a folder only their owner can read.
bool createPrivateFile(const QString &path, const QByteArray &data, QString *reason)
{
    const HANDLE file = CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = Platform::systemErrorText(GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, data.constData(), DWORD(data.size()), &written, nullptr) && written == DWORD(data.size());
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        *reason = Platform::systemErrorText(error);
        DeleteFileW(native(path).c_str());
    }
    return ok;
}

} // namespace OutputFs
