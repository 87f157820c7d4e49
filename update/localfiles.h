#pragma once
// The updater's fast file work on the installed and the new version folder:
// hashing with the CPU's SHA instructions, and copies that are hashed as they
// are made. Both are safe to call from any thread.

#include <QString>
#include <QStringList>

namespace LocalFiles {

// Lower-case hex SHA-1 of the file's bytes; "" when it cannot be read.
QString sha1(const QString &path);

enum class CopyResult {
    Copied,
    Changed, // the bytes copied do not have the expected hash; nothing is left
    Failed,  // error says why; nothing is left
};

// Copies from to to, keeping the mode but never group- or world-writable. The
// copy is made under the temporary name "<to>.zvpart" (the one a download of to
// uses) and hashed while it is made; it
// is renamed over to only when complete and, with a non-empty expectedSha1, when
// its hash is that one, so a source that changes while it is copied never stands
// under the final name. A link at to is replaced, never written through.
CopyResult copy(const QString &from, const QString &to, const QString &expectedSha1, QString *error = nullptr);

// True when the file exists and someone may execute it.
bool isExecutable(const QString &path);

} // namespace LocalFiles
