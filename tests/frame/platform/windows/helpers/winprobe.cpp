// Test helper, a real Windows program:
//   winprobe                  writes its working folder to "started.txt" there; a copy
//                             named "sleep*.exe" then waits two minutes to be ended
//   winprobe leave <folder>   asks for the folder's removal after its exit, prints
//                             "scheduled" or "failed" and exits

#include "platform/programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("leave")) {
        const bool scheduled = Platform::removeFolderAfterExit(args.value(2));
        std::printf("%s\n", scheduled ? "scheduled" : "failed");
        return scheduled ? 0 : 1;
    }
    QFile started(QStringLiteral("started.txt"));
    if (!started.open(QIODevice::WriteOnly) || started.write(QDir::currentPath().toUtf8()) < 0)
        return 1;
    started.close();
    if (QFileInfo(app.applicationFilePath()).fileName().startsWith(QLatin1String("sleep"), Qt::CaseInsensitive))
        QThread::sleep(120);
    return 0;
}
