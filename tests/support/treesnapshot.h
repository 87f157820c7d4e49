#pragma once
// What a file tree holds, as text, so a test can show that code left a folder (or
// a decoy outside the sandbox's home) exactly as it was: every entry's kind, mode,
// content and link target, never following a link.

#include <QByteArray>
#include <QMap>
#include <QStringList>

namespace TreeSnapshot {

// One sorted line per entry of path, path itself included: "<relative> dir 0755",
// "<relative> file 0644 <content>" or "<relative> link -> <target>"; "" for path
// itself. A missing path gives an empty list.
QStringList take(const QString &path);

// Every entry below a sandbox's root, relative path -> "dir", "-> <target>" or the
// SHA-1 of the content, leaving out what any program started there touches (its
// temporary, runtime and cache folders) and the files of leaveOut.
using State = QMap<QString, QByteArray>;
State sandboxState(const QString &root, const QStringList &leaveOut = QStringList());

// What differs, one line a path ("+ new", "- gone", "~ changed"), for a failure
// message; empty when nothing does.
QStringList changes(const State &before, const State &after);

} // namespace TreeSnapshot
