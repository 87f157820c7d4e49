#pragma once
// A fresh, private machine for one test: the system root (ZV_SYSROOT), home,
// XDG folders and TMPDIR all point into one temporary folder, so nothing a test
// does reaches the real machine and tests can run side by side.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    // The environment the sandbox set, for child processes.
    QProcessEnvironment environment() const { return QProcessEnvironment::systemEnvironment(); }

    // The folder holding the suite's built programs and test helpers.
    static QString binDir();
    static QString sourceDir();

    // Hive files of the registry stand-in.
    QString machineHive() const;
    QString userHive() const;

    // Writes a file (and its folder); returns its path.
    QString writeFile(const QString &relative, const QByteArray &data) const;

    // Copies a built program into dir (created) so that it runs with that folder
    // as its own; returns the copy's path.
    QString installProgram(const QString &program, const QString &dir) const;

private:
    QTemporaryDir m_dir;
    QHash<QByteArray, QByteArray> m_saved;
};
