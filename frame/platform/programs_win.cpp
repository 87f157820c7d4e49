// Windows implementation notes: explorer, cmd.exe and icacls, as the system has them.

#include "programs.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextCodec>
#include <QTextStream>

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

// "/l" makes icacls change a symbolic link or junction itself rather than what
// it points at, so the walk neither leaves the folder through one nor enters a
// volume mounted in it. icacls only adds the grant; it removes no entry.
bool openPermissions(const QString &dir, int timeoutMs)
{
    qDebug() << "icacls" << dir;
    QProcess process;
    process.start(QStringLiteral("icacls"), {dir, QStringLiteral("/grant"), QStringLiteral("EveryOne:F"),
                                             QStringLiteral("/t"), QStringLiteral("/l")});
    return process.waitForFinished(timeoutMs) && process.exitCode() == 0;
}

// The batch file pauses with ping so that we have ended before "rd" runs, and
// deletes itself with "del %0".
bool removeFolderAfterExit(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString batch = QDir::rootPath() + QStringLiteral("\\ClearFRL.bat");
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "cannot write" << batch << file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForLocale());
    out << "ping -n 1 127.0.0.1>nul\r\n"
        << "rd \"" << QDir::toNativeSeparators(QDir(folder).absolutePath()) << "\" /s /q\r\n"
        << "del %0";
    out.flush();
    file.close();
    if (out.status() != QTextStream::Ok || file.error() != QFile::NoError)
        return false;
    qDebug() << "start" << batch;
    return QProcess::startDetached(batch, {});
}

} // namespace Platform
