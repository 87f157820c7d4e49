#pragma once
// Machine-wide folders that the suite installs into.

#include <QString>

namespace Platform {

// The root of machine-wide state: ZV_SYSROOT when set (tests and demos), else
// empty (the real root). Never ends with a separator.
QString systemRoot();

// The program-files folder: PROGRAMFILES when set, else the platform's default.
QString programFilesDir();

} // namespace Platform
