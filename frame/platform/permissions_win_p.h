#pragma once
// The permission step's grant on one folder, through the folder's ACL: full
// control for the user this process runs as, inherited by everything below.

#include <QString>

#include <windows.h>

namespace Platform {

class PermissionGrant
{
public:
    explicit PermissionGrant(const QString &nativeFolder);
    ~PermissionGrant();
    PermissionGrant(const PermissionGrant &) = delete;
    PermissionGrant &operator=(const PermissionGrant &) = delete;

    // True for an existing folder that is no reparse point (link or junction).
    bool isPlainFolder() const;
    // The user's SID in its text form ("S-1-5-..."); empty when the token cannot tell.
    QString userSid() const;
    // True when the folder's ACL already allows the user everything, inheritably.
    bool isGranted() const;
    // Adds that entry to the folder's ACL and keeps every other entry.
    bool grant();

private:
    QString m_folder;
    PSID m_sid = nullptr;
    void *m_tokenUser = nullptr;
};

} // namespace Platform
