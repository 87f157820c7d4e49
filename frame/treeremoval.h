#pragma once
// The one forced removal of a file or a folder tree behind BaseWidget::veryDel and
// XFunc::removePath. It never follows a link (a symbolic link, or a junction on
// Windows): a link is removed itself, and nothing it leads to is changed or deleted.

#include <QString>
#include <QStringList>

namespace TreeRemoval {

enum Mode {
    Logged, // veryDel: every step goes to the debug log; a file path ends there
    Silent  // removePath: no log; a path that is also a folder is then emptied too
};

// Deletes path (a file, a link or a folder with everything listable in it; hidden
// entries stay, and keep their folders), read-only files included, then each
// parent left empty, stopping at a protected folder. A protected folder as path is
// refused (false, nothing removed). True when path is gone.
bool remove(const QString &path, Mode mode);

// Removes path when it is an empty folder or a link, then each parent left empty,
// stopping at a protected folder (see PathRules::protectedFolders). True when
// path is gone.
bool removeEmptyParents(const QString &path);

// Every entry below folder that a listing shows (hidden ones are not), each folder
// after everything in it. A link is listed, never entered.
QStringList entriesBelow(const QString &folder);

} // namespace TreeRemoval
