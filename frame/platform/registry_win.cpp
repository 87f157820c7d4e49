// Windows implementation notes: the registry through QSettings' native format.
// The installation record is kept in the 32-bit view (as a 32-bit program sees
// it); 3ds Max is looked up in the 64-bit view.

#include "registry.h"

#include <QSettings>

namespace Platform {

QSettings *openRegistryKey(const QString &windowsPath, QObject *parent, RegistryView view)
{
    const auto format = view == RegistryView::Wide64 ? QSettings::Registry64Format
                                                    : QSettings::Registry32Format;
    return new QSettings(windowsPath, format, parent);
}

QVariant systemRegistryValue(const QString &, const QString &)
{
    return QVariant(); // the shell keeps its folders in the registry itself
}

} // namespace Platform
