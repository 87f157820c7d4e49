#include "confinedrun.h"

#include <QStandardPaths>

#include <unistd.h>

namespace {

// $1 is the writable folder; the rest is the command. /dev/null keeps a mount of
// its own so that it can still be opened for writing. A mount that cannot be made
// read-only ends the run before the program starts.
const char script[] = R"sh(
set -e
writable=$1
shift
mount --make-rprivate /
mount --bind "$writable" "$writable"
mount --bind /dev/null /dev/null
awk '$6 ~ /(^|,)rw(,|$)/ { print $5 }' /proc/self/mountinfo | while read -r escaped; do
  point=$(printf '%b' "$(printf '%s' "$escaped" | sed 's/\\\([0-7][0-7][0-7]\)/\\0\1/g')")
  [ "$point" = "$writable" ] && continue
  [ "$point" = /dev/null ] && continue
  mount -o remount,bind,ro "$point"
done
awk '$5 == "/" && $6 ~ /(^|,)rw(,|$)/ { open = 1 } END { exit open }' /proc/self/mountinfo \
  || { echo "the root is still writable" >&2; exit 97; }
exec "$@"
)sh";

QStringList unshareArguments()
{
    // Root may make mounts in a namespace of its own; anyone else needs a user
    // namespace in which they are root.
    return ::geteuid() == 0 ? QStringList{QStringLiteral("-m")} : QStringList{QStringLiteral("-m"), QStringLiteral("-r")};
}

} // namespace

namespace ConfinedRun {

QString unavailable()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mount")).isEmpty())
        return QStringLiteral("needs unshare and mount (util-linux)");
    QProcess probe;
    start(probe, QStringLiteral("/tmp"), QStringLiteral("true"), {});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("cannot make a private read-only mount namespace: %1")
            .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
    return QString();
}

void start(QProcess &process, const QString &writable, const QString &program, const QStringList &arguments)
{
    process.start(QStringLiteral("unshare"),
                  unshareArguments()
                      + QStringList{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                    QString::fromLatin1(script), QStringLiteral("sh"), writable, program}
                      + arguments);
}

} // namespace ConfinedRun
