// Windows implementation notes: QFile writes through the Win32 file calls, so the
// reason is the thread's last error, not errno (which the C library alone sets).

#include "writeerrors.h"

#include <windows.h>

namespace Platform {

bool lastErrorIsDiskFull()
{
    const DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_NOT_ENOUGH_QUOTA;
}

} // namespace Platform
