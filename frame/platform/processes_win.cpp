// Windows implementation notes: tasklist.exe and taskkill.exe, each waited for
// at most timeoutMs.

#include "processes.h"

#include <QProcess>

namespace Platform {

bool processRunning(const QString &imageName, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("tasklist.exe"),
                  {QStringLiteral("-fi"), QStringLiteral("imagename eq %1").arg(imageName)});
    if (!process.waitForFinished(timeoutMs))
        return false;
    return process.readAll().contains(imageName.toUtf8());
}

QString killProcesses(const QString &imageName, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("taskkill.exe"),
                  {QStringLiteral("-F"), QStringLiteral("/IM"), imageName});
    if (!process.waitForFinished(timeoutMs))
        return QString();
    return QString::fromLocal8Bit(process.readAll());
}

} // namespace Platform
