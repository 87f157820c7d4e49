/*
 * Points every variable listed in sandboxVariables into a fresh QTemporaryDir for the object's
 * lifetime and puts the previous values back when it is destroyed. The change applies to the
 * environment of the whole process, so anything in the test that reads these variables sees the
 * sandbox until then. The helpers build paths inside that folder, write files there and copy built
 * programs there.
 */
#include "sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

static const char *const sandboxVariables[] = {
    "ZV_SYSROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
    "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "TMPDIR", "PROGRAMFILES",
    "ZV_PROCESS_SCOPE",
};

Sandbox::Sandbox()
{
    // When the temporary folder could not be made, the environment is left untouched and m_saved
    // stays empty, so the destructor restores nothing.
    if (!m_dir.isValid())
        return;
    for (const char *name : sandboxVariables)
        m_saved.insert(name, qgetenv(name));

    const QString root = m_dir.path();
    auto set = [&](const char *name, const QString &relative) {
        // A null relative means the root itself: ZV_PROCESS_SCOPE gets the root, while HOME gets
        // root + "/home". Each folder is created before the variable names it.
        const QString value = relative.isNull() ? root : root + QLatin1Char('/') + relative;
        QDir().mkpath(value);
        qputenv(name, QFile::encodeName(value));
    };
    set("ZV_SYSROOT", QStringLiteral("sys"));
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    set("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    set("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("run"));
    set("XDG_DATA_DIRS", QStringLiteral("sys/usr/share"));
    set("XDG_CONFIG_DIRS", QStringLiteral("sys/etc/xdg"));
    set("TMPDIR", QStringLiteral("tmp"));
    set("ZV_PROCESS_SCOPE", QString());
    // The runtime folder gets owner-only access (0700), the mode an XDG runtime folder is expected
    // to have.
    QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PROGRAMFILES was saved above like the others, so it is set again on destruction if it had a
    // value.
    qunsetenv("PROGRAMFILES");
}

Sandbox::~Sandbox()
{
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
    // Tests may leave read-only files and folders behind; make the tree deletable.
    QDirIterator it(m_dir.path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString Sandbox::binDir()
{
    // Empty when the variable is unset.
    return qEnvironmentVariable("ZV_TEST_BIN");
}

QString Sandbox::sourceDir()
{
    return qEnvironmentVariable("ZV_SOURCE_DIR");
}

QString Sandbox::machineHive() const
{
    return path(QStringLiteral("sys/var/lib/tessaly/registry/HKEY_LOCAL_MACHINE.ini"));
}

QString Sandbox::userHive() const
{
    return path(QStringLiteral("home/.config/tessaly/registry/HKEY_CURRENT_USER.ini"));
}

QString Sandbox::writeFile(const QString &relative, const QByteArray &data) const
{
    // An absolute path is used as given; anything else is placed under the sandbox root.
    const QString file = QFileInfo(relative).isAbsolute() ? relative : path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    // A failed open or a short write gives an empty string; the folder it created stays.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return QString();
    return file;
}

QString Sandbox::installProgram(const QString &program, const QString &dir) const
{
    const QString target = (QFileInfo(dir).isAbsolute() ? dir : path(dir)) + QLatin1Char('/') + program;
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    QFile::remove(target);
    if (!QFile::copy(binDir() + QLatin1Char('/') + program, target))
        return QString();
    return target;
}
