// A stand-in for the rendering client, shipped in the sample package as
// "ZorvaneTK.exe". It shows where it runs from and how it was started, and notes
// each start in the per-user data folder so that a demo or a test can see it ran.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString program = QApplication::applicationFilePath();
    const QStringList arguments = app.arguments().mid(1);

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            + QStringLiteral("/ZorvaneTK");
    QDir().mkpath(dataDir);
    QFile log(dataDir + QStringLiteral("/client.log"));
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        log.write(QStringLiteral("%1 pid %2 started %3 %4\n")
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                      .arg(QCoreApplication::applicationPid())
                      .arg(program, arguments.join(QLatin1Char(' ')))
                      .toUtf8());
        log.close(); // now: the client runs until someone ends it
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Zorvane TK"));
    window.setStyleSheet(QStringLiteral("background-color: rgb(40, 40, 40); color: rgb(255, 255, 255);"));
    auto *layout = new QVBoxLayout(&window);
    auto *title = new QLabel(QStringLiteral("Zorvane TK sample client"), &window);
    title->setStyleSheet(QStringLiteral("font: 20px; color: #73b6ff;"));
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("Running from:\n%1").arg(QDir::toNativeSeparators(program)), &window));
    layout->addWidget(new QLabel(arguments.isEmpty() ? QStringLiteral("Started without arguments")
                                                     : QStringLiteral("Arguments: %1").arg(arguments.join(QLatin1Char(' '))),
                                 &window));
    window.resize(520, 200);
    window.show();
    return app.exec();
}
