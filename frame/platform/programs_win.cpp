// Windows implementation notes: explorer, cmd.exe and icacls, as the system has them.

#include "programs.h"

#include <QDebug>
#include <QProcess>

namespace Platform {

bool startProgram(const QString &exePath)
{
    qDebug() << "explorer" << exePath;
    return QProcess::startDetached(QStringLiteral("explorer"), {exePath});
}

int runBatchFile(const QString &file, int timeoutMs)
{
    qDebug() << "cmd.exe /c" << file;
    QProcess process;
    process.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), file});
    if (!process.waitForFinished(timeoutMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool openPermissions(const QString &dir, int timeoutMs)
{
    qDebug() << "icacls" << dir;
    QProcess process;
    process.start(QStringLiteral("icacls"),
                  {dir, QStringLiteral("/grant"), QStringLiteral("EveryOne:F"), QStringLiteral("/t")});
    return process.waitForFinished(timeoutMs) && process.exitCode() == 0;
}

} // namespace Platform
