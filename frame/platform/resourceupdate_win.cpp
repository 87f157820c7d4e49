// Windows implementation notes: the system's resource update functions do the
// rewriting. They change the file in place, so they work on a copy in the same
// folder that then replaces the executable (MoveFileEx), and a failure anywhere
// leaves the original untouched.

#include "resourceupdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

namespace Platform {

static QString lastErrorText()
{
    const DWORD error = GetLastError();
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(error);
    LocalFree(text);
    return message;
}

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
        return fail(lastErrorText());

    HANDLE update = BeginUpdateResourceW(wide(copy), FALSE);
    if (!update) {
        const QString error = lastErrorText();
        QFile::remove(copy);
        return fail(error);
    }
    for (const ResourceUpdate &u : updates) {
        if (!UpdateResourceW(update, MAKEINTRESOURCEW(u.type), MAKEINTRESOURCEW(u.id), u.language,
                             const_cast<char *>(u.data.constData()), DWORD(u.data.size()))) {
            const QString error = lastErrorText();
            EndUpdateResourceW(update, TRUE);
            QFile::remove(copy);
            return fail(error);
        }
    }
    if (!EndUpdateResourceW(update, FALSE)
        || !MoveFileExW(wide(copy), wide(native), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const QString error = lastErrorText();
        QFile::remove(copy);
        return fail(error);
    }
    return true;
}

} // namespace Platform
