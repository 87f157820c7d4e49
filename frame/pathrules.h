#pragma once
// Checks for values from packages, the registry and servers that become part of a
// path. Each says yes only to what cannot lead a path somewhere else.

#include <QSet>
#include <QString>

namespace PathRules {

// One plain file name: not empty, no separator ("/" or "\"), no drive colon, no
// control character, no trailing dot or space (so never "." or ".."), at most 255
// UTF-8 bytes.
bool isPlainName(const QString &name);

// True when text holds a C0 control character or DEL: no name of ours carries one.
bool hasControl(const QString &text);

// Folders that no removal and no installation may take as its own: the user's
// home, the standard folders, program files, the system root and file-system roots.
QSet<QString> protectedFolders();
bool isProtectedFolder(const QString &path, const QSet<QString> &keep = protectedFolders());

// A recorded installation folder that may serve as the base of a new one: absolute,
// and neither a root nor a protected folder. Either separator is accepted.
bool isUsableBaseFolder(const QString &path);

} // namespace PathRules
