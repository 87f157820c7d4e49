// Windows implementation notes: the system's resource update functions do the
// rewriting. They change the file in place, so they work on a copy in the same
// folder that then replaces the executable (MoveFileEx), and a failure anywhere
// leaves the original untouched.

#include "resourceupdate.h"
#include "systemerror_win_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

namespace Platform {

bool updateResources(const QString &exeFile, const QVector<ResourceUpdate> &updates, QString *errorString)
{
    const QString native = QDir::toNativeSeparators(exeFile);
    auto fail = [&](const QString &error) {
        if (errorString)
            *errorString = QStringLiteral("%1: %2").arg(native, error);
        return false;
    };

    const QString copy = QDir::toNativeSeparators(
        QFileInfo(exeFile).absolutePath() + QStringLiteral("/.%1.%2.tmp")
                                                .arg(QFileInfo(exeFile).fileName())
                                                .arg(GetCurrentProcessId()));
    auto wide = [](const QString &s) { return reinterpret_cast<LPCWSTR>(s.utf16()); };
    QFile::remove(copy);
    if (!CopyFileW(wide(native), wide(copy), TRUE))
        return fail(systemErrorText(GetLastError()));

    HANDLE update = BeginUpdateResourceW(wide(copy), FALSE);
    if (!update) {
        const QString error = systemErrorText(GetLastError());
        QFile::remove(copy);
        return fail(error);
    }
    for (const ResourceUpdate &u : updates) {
        if (!UpdateResourceW(update, MAKEINTRESOURCEW(u.type), MAKEINTRESOURCEW(u.id), u.language,
                             const_cast<char *>(u.data.constData()), DWORD(u.data.size()))) {
            const QString error = systemErrorText(GetLastError());
            EndUpdateResourceW(update, TRUE);
            QFile::remove(copy);
            return fail(error);
        }
    }
    if (!EndUpdateResourceW(update, FALSE)
        || !MoveFileExW(wide(copy), wide(native), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const QString error = systemErrorText(GetLastError());
        QFile::remove(copy);
        return fail(error);
    }
    return true;
}

} // namespace Platform
