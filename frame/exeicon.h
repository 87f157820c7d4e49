#pragma once
// Replacing the icon images inside a Windows executable.

#include <QString>

namespace ExeIcon {

enum Order { FileOrder, ReverseFileOrder };

// Writes the icon file's 32-bit images as RT_ICON 7 down to 1 (language 1033).
// False, with the executable untouched, when the icon file is unreadable or bad,
// holds no 32-bit image, or the executable is a link or cannot be rewritten.
bool replaceIcons(const QString &icoFile, const QString &exeFile, Order order);

} // namespace ExeIcon
