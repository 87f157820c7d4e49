#pragma once
// What a file tree holds, as text, so a test can show that code left a folder (or
// a decoy outside the sandbox's home) exactly as it was: every entry's kind, mode,
// content and link target, never following a link.

#include <QStringList>

namespace TreeSnapshot {

// One sorted line per entry of path, path itself included: "<relative> dir 0755",
// "<relative> file 0644 <content>" or "<relative> link -> <target>"; "" for path
// itself. A missing path gives an empty list.
QStringList take(const QString &path);

} // namespace TreeSnapshot
