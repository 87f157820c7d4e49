#pragma once
// The client executable of a fresh version folder gets its edition's file name and,
// for partner editions, its icon. Packages always ship it as "ZorvaneTK.exe".

#include "basewidget.h"

#include <QString>

namespace ClientBranding {

QString shippedName();

// Renames <folder>/ZorvaneTK.exe to <folder>/<exe> unless they are the same. With
// replaceExisting, a client already under the final name is replaced: only for a
// folder that no record names yet (a retry into the same new folder). False, with
// error set, when exe is no plain file name, the rename fails or no client stands
// under its final name after.
bool renameClient(const QString &folder, const QString &exe, bool replaceExisting, QString *error = nullptr);

// Copies iconSource to <folder>/ZV.ico unless one is there, then writes its images
// into the client. False when exe is no plain file name or the icon cannot be
// applied; the client is then unchanged.
bool applyIcon(const QString &folder, const QString &exe, const QString &iconSource, BaseWidget::IconOrder order);

} // namespace ClientBranding
