// installbench [--archive FILE] [--runs N] [--work DIR]
//
// Times a full installation: the real `install` from a package whose files.zip
// is the bench package (made with benchpackage unless FILE names one) plus the
// sample client as "ZorvaneTK.exe" and an "uninstall.exe", which every package
// carries. The installer starts in a fresh sandbox and is driven without pauses on a private X
// display (Install is clicked as soon as the window shows). The time runs from
// the click to the channel report, the last thing the finishing steps send, so
// it holds the extraction and every finishing step. bsdtar -xf of the same
// archive runs in the same session, alternating with the installer, each after
// sync so that neither pays for the other's writes; medians
// are printed with their ratio and the finishing steps' own share, which the
// installer logs.

#include "benchtools.h"
#include "xsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using BenchTools::median;
using BenchTools::run;

namespace {

// Answers every request with 200 and notes when the first one arrived.
class Receiver : public QObject
{
public:
    Receiver()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffer += socket->readAll();
                    if (!buffer.contains("\r\n\r\n"))
                        return;
                    if (!received) {
                        received = true;
                        elapsedAtReport = clock ? clock->nsecsElapsed() : 0;
                    }
                    buffer.clear();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QTcpServer server;
    QByteArray buffer;
    bool received = false;
    qint64 elapsedAtReport = 0;
    const QElapsedTimer *clock = nullptr;
};

// Appends the client and the uninstaller that the bench package lacks.
bool addClient(const QString &zipFile, const QString &client)
{
    QFile in(client);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray program = in.readAll();
    QuaZip zip(zipFile);
    if (!zip.open(QuaZip::mdAdd))
        return false;
    const QList<QPair<QString, QByteArray>> entries = {
        {QStringLiteral("ZorvaneTK.exe"), program}, {QStringLiteral("uninstall.exe"), QByteArray("#!/bin/sh\n")}};
    for (const auto &entry : entries) {
        QuaZipNewInfo info(entry.first);
        info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, info) || out.write(entry.second) != entry.second.size())
            return false;
        out.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption archiveOption(QStringLiteral("archive"), QStringLiteral("A bench package's files.zip (default: made with benchpackage)."), QStringLiteral("file"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Timed runs of each (default 5)."), QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption workOption(QStringLiteral("work"), QStringLiteral("Folder for the sandboxes (default: a temporary one)."), QStringLiteral("dir"));
    parser.addOptions({archiveOption, runsOption, workOption});
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty()) {
        std::fprintf(stderr, "installbench: needs Xvfb, xdotool and bsdtar (scripts/setup installs them)\n");
        return 2;
    }

    QTemporaryDir temp(parser.isSet(workOption) ? parser.value(workOption) + QStringLiteral("/installbench-XXXXXX")
                                                : QDir::tempPath() + QStringLiteral("/installbench-XXXXXX"));
    if (!temp.isValid())
        return std::fprintf(stderr, "installbench: no work folder\n"), 1;
    const QString bin = QCoreApplication::applicationDirPath();

    QString source = QFileInfo(parser.value(archiveOption)).absoluteFilePath();
    if (!parser.isSet(archiveOption)) {
        if (!run(bin + QStringLiteral("/benchpackage"), {temp.path() + QStringLiteral("/generated")}))
            return std::fprintf(stderr, "installbench: benchpackage failed\n"), 1;
        source = temp.path() + QStringLiteral("/generated/files.zip");
    }
    // Our own copy with the client added; the installer and bsdtar both read it.
    const QString archive = temp.path() + QStringLiteral("/files.zip");
    if (!QFile::copy(source, archive) || !addClient(archive, bin + QStringLiteral("/sampleclient")))
        return std::fprintf(stderr, "installbench: cannot prepare the archive from %s\n", qPrintable(source)), 1;
    if (!parser.isSet(archiveOption))
        QFile::remove(source);

    Receiver receiver;
    const QString package = temp.path() + QStringLiteral("/package");
    if (!run(bin + QStringLiteral("/samplepackage"),
             {QStringLiteral("--channel"), QStringLiteral("http://127.0.0.1:%1").arg(receiver.server.serverPort()),
              package})) {
        return std::fprintf(stderr, "installbench: samplepackage failed\n"), 1;
    }
    // The bench archive takes the sample archive's place; a link costs no copy.
    QFile::remove(package + QStringLiteral("/files.zip"));
    if (!QFile::link(archive, package + QStringLiteral("/files.zip")))
        return std::fprintf(stderr, "installbench: cannot link the archive\n"), 1;

    XSession x;
    if (!x.start())
        return std::fprintf(stderr, "installbench: %s\n", qPrintable(x.errorString())), 1;

    const QPoint installButton(3 + 135 + 155, 3 + 270 + 20);
    const QPoint closeButton(3 + 550 + 14, 3 + 14);
    QList<double> installTimes, extractionTimes, finishingTimes, bsdtarTimes;
    std::printf("archive %s (%.0f MB), %d runs each after one warm-up\n", qPrintable(archive),
                QFileInfo(archive).size() / 1e6, runs);

    for (int i = 0; i <= runs; ++i) {
        // The installer in a fresh sandbox.
        const QString root = temp.path() + QStringLiteral("/run%1").arg(i);
        QProcess installer;
        installer.setProcessEnvironment(x.environment(BenchTools::sandboxEnvironment(root)));
        installer.setWorkingDirectory(package);
        installer.start(package + QStringLiteral("/install"), QStringList());
        installer.waitForStarted(10000);
        const qulonglong window = x.waitForWindow(installer.processId(), QStringLiteral("^Widget$"));
        if (!window) {
            std::fprintf(stderr, "installbench: no installer window\n%s\n", installer.readAllStandardError().constData());
            return 1;
        }
        // Neither side pays for the other's writes still going to disk.
        ::sync();
        x.moveTo(window, installButton.x(), installButton.y());
        QElapsedTimer clock;
        receiver.received = false;
        receiver.clock = &clock;
        clock.start();
        x.clickNow();
        while (!receiver.received && installer.state() == QProcess::Running && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!receiver.received) {
            std::fprintf(stderr, "installbench: no channel report after %lld ms\n%s\n", clock.elapsed(),
                         installer.readAllStandardError().constData());
            return 1;
        }
        const double installSeconds = receiver.elapsedAtReport / 1e9;
        x.click(window, closeButton.x(), closeButton.y());
        if (!installer.waitForFinished(30000) || installer.exitCode() != 0) {
            std::fprintf(stderr, "installbench: the installer did not end cleanly\n");
            return 1;
        }
        const QString log = QString::fromUtf8(installer.readAllStandardError());
        const QRegularExpressionMatch finishing =
            QRegularExpression(QStringLiteral("finishing took (\\d+) ms")).match(log);
        const QRegularExpressionMatch extraction =
            QRegularExpression(QStringLiteral("extraction took (\\d+) ms")).match(log);
        QDir(root).removeRecursively();

        // bsdtar on the same archive into an empty folder.
        const QString out = temp.path() + QStringLiteral("/bsdtar%1").arg(i);
        QDir().mkpath(out);
        ::sync();
        QElapsedTimer tarClock;
        tarClock.start();
        if (!run(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), out}))
            return std::fprintf(stderr, "installbench: bsdtar failed\n"), 1;
        const double tarSeconds = tarClock.nsecsElapsed() / 1e9;
        QDir(out).removeRecursively();

        std::printf("%s install %.2f s (extraction %s ms, finishing %s ms), bsdtar %.2f s\n",
                    i == 0 ? "warm-up" : "run    ", installSeconds,
                    extraction.hasMatch() ? qPrintable(extraction.captured(1)) : "?",
                    finishing.hasMatch() ? qPrintable(finishing.captured(1)) : "?", tarSeconds);
        std::fflush(stdout);
        if (i == 0)
            continue;
        installTimes << installSeconds;
        bsdtarTimes << tarSeconds;
        if (finishing.hasMatch())
            finishingTimes << finishing.captured(1).toDouble();
        if (extraction.hasMatch())
            extractionTimes << extraction.captured(1).toDouble();
    }

    const double ratio = median(installTimes) / median(bsdtarTimes);
    std::printf("median: install %.2f s (extraction %.0f ms, finishing %.0f ms), bsdtar -xf %.2f s, ratio %.2f "
                "(goal <= 0.6)\n",
                median(installTimes), median(extractionTimes), median(finishingTimes), median(bsdtarTimes), ratio);
    return 0;
}
