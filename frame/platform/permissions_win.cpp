// Windows implementation notes: the grant is read and written with the security
// API (GetNamedSecurityInfo, SetEntriesInAcl, SetNamedSecurityInfo). The system
// hands an inheritable entry on to what lies below the folder; links below are
// not followed by that, and the folder itself is refused when it is a reparse
// point. Only an entry is added: SetEntriesInAcl merges with the ACL as it is.

#include "permissions_win_p.h"

#include <QDebug>

#include <aclapi.h>
#include <sddl.h>

namespace Platform {

namespace {

// The flags an entry must carry for isGranted to count it: inheritance by files and by subfolders,
// which SUB_CONTAINERS_AND_OBJECTS_INHERIT in grant() sets.
const DWORD inheritFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

LPWSTR wide(const QString &text)
{
    // Passes the QString's own UTF-16 buffer to the API without copying it, so it is valid only
    // while text stays alive and unchanged.
    return reinterpret_cast<LPWSTR>(const_cast<ushort *>(text.utf16()));
}

} // namespace

PermissionGrant::PermissionGrant(const QString &nativeFolder)
    : m_folder(nativeFolder)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD size = 0;
    // This first call only asks for the buffer size, with no buffer; its failure is expected, and
    // the size alone is used.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size) {
        // m_tokenUser owns the buffer and m_sid points into it, so m_sid lives until the
        // destructor frees it; copies are deleted for that reason.
        m_tokenUser = LocalAlloc(LPTR, size);
        if (m_tokenUser && GetTokenInformation(token, TokenUser, m_tokenUser, size, &size))
            m_sid = static_cast<TOKEN_USER *>(m_tokenUser)->User.Sid;
    }
    // If any step failed, m_sid stays null, and userSid, isGranted and grant then return empty or
    // false.
    CloseHandle(token);
}

PermissionGrant::~PermissionGrant()
{
    if (m_tokenUser)
        LocalFree(m_tokenUser);
}

bool PermissionGrant::isPlainFolder() const
{
    const DWORD attributes = GetFileAttributesW(wide(m_folder));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

QString PermissionGrant::userSid() const
{
    LPWSTR text = nullptr;
    if (!m_sid || !ConvertSidToStringSidW(m_sid, &text))
        return QString();
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

bool PermissionGrant::isGranted() const
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // descriptor owns the memory dacl points into, so it is freed only after the loop; a null DACL
    // skips the loop and gives false.
    if (!m_sid || GetNamedSecurityInfoW(wide(m_folder), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool granted = false;
    for (DWORD i = 0; dacl && !granted && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER *>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        // Either every FILE_ALL_ACCESS bit or GENERIC_ALL counts as full control.
        const bool everything = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS || (allowed->Mask & GENERIC_ALL);
        // The loop's !granted condition stops it at the first matching entry.
        granted = everything && (allowed->Header.AceFlags & inheritFlags) == inheritFlags
                  && EqualSid(const_cast<DWORD *>(&allowed->SidStart), m_sid);
    }
    LocalFree(descriptor);
    return granted;
}

bool PermissionGrant::grant()
{
    // A reparse point is refused, so the grant is never applied to what a link or junction leads
    // to.
    if (!m_sid || !isPlainFolder())
        return false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(wide(m_folder), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        qDebug() << "grant: the ACL of" << m_folder << "cannot be read, error" << error;
        return false;
    }
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(m_sid);
    PACL merged = nullptr;
    // The result is a new ACL in merged, built from dacl plus this entry; the folder's own ACL
    // changes only with SetNamedSecurityInfoW.
    error = SetEntriesInAclW(1, &access, dacl, &merged);
    if (error == ERROR_SUCCESS)
        error = SetNamedSecurityInfoW(wide(m_folder), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      merged, nullptr);
    if (error != ERROR_SUCCESS)
        qDebug() << "grant: the ACL of" << m_folder << "cannot be changed, error" << error;
    LocalFree(merged);
    LocalFree(descriptor);
    // Reading the ACL again means true only when the inherited full-control entry is now present,
    // not merely when the calls succeeded.
    return error == ERROR_SUCCESS && isGranted();
}

} // namespace Platform
