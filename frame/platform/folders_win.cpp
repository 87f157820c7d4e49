// Windows implementation notes: the system's own folders; no sandbox root.

#include "folders.h"

namespace Platform {

QString systemRoot()
{
    return QString();
}

QString programFilesDir()
{
    return qEnvironmentVariable("PROGRAMFILES");
}

} // namespace Platform
