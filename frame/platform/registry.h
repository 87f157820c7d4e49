#pragma once
// The registry, opened by a key's Windows path. Callers get a QSettings and use
// its ordinary API (value, setValue, remove, beginGroup, childGroups).

#include <QString>
#include <QVariant>

class QObject;
class QSettings;

namespace Platform {

enum class RegistryView {
    Default, // the 32-bit view that the installation record lives in
    Wide64   // the 64-bit view, where 64-bit programs such as 3ds Max record themselves
};

// Opens "HKEY_LOCAL_MACHINE\\Software\\..." or "HKEY_CURRENT_USER\\...". Never null;
// an unknown root gives settings on which every read is empty.
QSettings *openRegistryKey(const QString &windowsPath, QObject *parent = nullptr,
                           RegistryView view = RegistryView::Default);

// Values that the system itself keeps (the shell folders), for a key path below
// HKEY_CURRENT_USER; invalid when the system has no such value.
QVariant systemRegistryValue(const QString &keyBelowCurrentUser, const QString &name);

} // namespace Platform
