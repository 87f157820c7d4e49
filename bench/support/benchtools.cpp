/*
 * Implements the benchmark helpers declared in benchtools.h. run starts a tool with its output
 * forwarded and waits with no time limit. sandboxEnvironment copies the system environment,
 * creates a folder below root for each home, XDG, TMPDIR and system-root variable and points that
 * variable at it. enterSandbox applies those same values to this process as well.
 */
#include "benchtools.h"

#include <QDir>
#include <QFile>
#include <QPair>
#include <QProcess>

namespace BenchTools {

bool run(const QString &program, const QStringList &arguments, const QString &dir)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.start(program, arguments);
    // A crash or kill counts as failure even when the exit code reads 0, because the exit status
    // must also be NormalExit.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QProcessEnvironment sandboxEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QList<QPair<QString, QString>> folders = {
        {"ZV_SYSROOT", "sys"}, {"HOME", "home"}, {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"}, {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"},
        {"XDG_DATA_DIRS", "sys/usr/share"}, {"XDG_CONFIG_DIRS", "sys/etc/xdg"}};
    for (const auto &folder : folders) {
        const QString path = root + QLatin1Char('/') + folder.second;
        QDir().mkpath(path);
        env.insert(folder.first, path);
    }
    // Qt wants its runtime folder private.
    QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.remove(QStringLiteral("PROGRAMFILES"));
    return env;
}

QProcessEnvironment enterSandbox(const QString &root)
{
    const QProcessEnvironment env = sandboxEnvironment(root);
    // These names must match the first entries of the table in sandboxEnvironment; a name missing
    // there reads as empty and would be set to an empty value here.
    for (const char *name : {"ZV_SYSROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
        qputenv(name, QFile::encodeName(env.value(QLatin1String(name))));
    qunsetenv("PROGRAMFILES");
    return env;
}

} // namespace BenchTools
