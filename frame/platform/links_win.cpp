// Windows implementation notes: GetFileAttributesW reports the reparse point itself,
// not its target. Any reparse point counts as a link, whatever its tag: a
// junction, a symbolic link, a mount point, or one the system may add later. A
// folder link goes with RemoveDirectoryW, which removes the reparse point and
// leaves its target's contents alone; a file link with DeleteFileW.

#include "links.h"

#include <QDir>

#include <windows.h>

namespace Platform {

namespace {

DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
}

} // namespace

bool isLink(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool removeLink(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const auto native = reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16());
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(native, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(native) : DeleteFileW(native);
}

} // namespace Platform
