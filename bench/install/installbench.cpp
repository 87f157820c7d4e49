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

// The package the installer runs from: samplepackage's, with the bench archive
// (with the client added) in place of its files.zip. Gives that archive's path.
bool preparePackage(const QString &given, const QString &work, quint16 receiverPort, QString *archive)
{
    const QString bin = QCoreApplication::applicationDirPath();
    QString source = QFileInfo(given).absoluteFilePath();
    if (given.isEmpty()) {
        if (!run(bin + QStringLiteral("/benchpackage"), {work + QStringLiteral("/generated")}))
            return std::fprintf(stderr, "installbench: benchpackage failed\n"), false;
        source = work + QStringLiteral("/generated/files.zip");
    }
    // Our own copy with the client added; the installer and bsdtar both read it.
    *archive = work + QStringLiteral("/files.zip");
    if (!QFile::copy(source, *archive) || !addClient(*archive, bin + QStringLiteral("/sampleclient")))
        return std::fprintf(stderr, "installbench: cannot prepare the archive from %s\n", qPrintable(source)), false;
    if (given.isEmpty())
        QFile::remove(source);

    const QString package = work + QStringLiteral("/package");
    if (!run(bin + QStringLiteral("/samplepackage"),
             {QStringLiteral("--channel"), QStringLiteral("http://127.0.0.1:%1").arg(receiverPort), package}))
        return std::fprintf(stderr, "installbench: samplepackage failed\n"), false;
    // The bench archive takes the sample archive's place; a link costs no copy.
    QFile::remove(package + QStringLiteral("/files.zip"));
    if (!QFile::link(*archive, package + QStringLiteral("/files.zip")))
        return std::fprintf(stderr, "installbench: cannot link the archive\n"), false;
    return true;
}

struct Installation
{
    double seconds = 0;
    QString extractionMs = QStringLiteral("?");
    QString finishingMs = QStringLiteral("?");
};

// One installation in a fresh sandbox below root, timed from the click on
// Install to the channel report; the installer's log gives the two steps' shares.
bool install(XSession &x, Receiver &receiver, const QString &package, const QString &root, Installation *result)
{
    const QPoint installButton(3 + 135 + 155, 3 + 270 + 20);
    const QPoint closeButton(3 + 550 + 14, 3 + 14);
    QProcess installer;
    installer.setProcessEnvironment(x.environment(BenchTools::sandboxEnvironment(root)));
    installer.setWorkingDirectory(package);
    installer.start(package + QStringLiteral("/install"), QStringList());
    installer.waitForStarted(10000);
    const qulonglong window = x.waitForWindow(installer.processId(), QStringLiteral("^Widget$"));
    if (!window) {
        std::fprintf(stderr, "installbench: no installer window\n%s\n", installer.readAllStandardError().constData());
        return false;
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
        return false;
    }
    result->seconds = receiver.elapsedAtReport / 1e9;
    x.click(window, closeButton.x(), closeButton.y());
    if (!installer.waitForFinished(30000) || installer.exitCode() != 0) {
        std::fprintf(stderr, "installbench: the installer did not end cleanly\n");
        return false;
    }
    const QString log = QString::fromUtf8(installer.readAllStandardError());
    const QRegularExpressionMatch finishing = QRegularExpression(QStringLiteral("finishing took (\\d+) ms")).match(log);
    const QRegularExpressionMatch extraction = QRegularExpression(QStringLiteral("extraction took (\\d+) ms")).match(log);
    if (finishing.hasMatch())
        result->finishingMs = finishing.captured(1);
    if (extraction.hasMatch())
        result->extractionMs = extraction.captured(1);
    QDir(root).removeRecursively();
    return true;
}

// bsdtar on the same archive into an empty folder; -1 when it fails.
double timeBsdtar(const QString &archive, const QString &out)
{
    QDir().mkpath(out);
    ::sync();
    QElapsedTimer tarClock;
    tarClock.start();
    if (!run(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), out}))
        return -1;
    const double seconds = tarClock.nsecsElapsed() / 1e9;
    QDir(out).removeRecursively();
    return seconds;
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

    Receiver receiver;
    QString archive;
    if (!preparePackage(parser.isSet(archiveOption) ? parser.value(archiveOption) : QString(), temp.path(),
                        receiver.server.serverPort(), &archive))
        return 1;
    XSession x;
    if (!x.start())
        return std::fprintf(stderr, "installbench: %s\n", qPrintable(x.errorString())), 1;

    QList<double> installTimes, extractionTimes, finishingTimes, bsdtarTimes;
    std::printf("archive %s (%.0f MB), %d runs each after one warm-up\n", qPrintable(archive),
                QFileInfo(archive).size() / 1e6, runs);
    for (int i = 0; i <= runs; ++i) {
        Installation installation;
        if (!install(x, receiver, temp.path() + QStringLiteral("/package"), temp.path() + QStringLiteral("/run%1").arg(i),
                     &installation))
            return 1;
        const double tarSeconds = timeBsdtar(archive, temp.path() + QStringLiteral("/bsdtar%1").arg(i));
        if (tarSeconds < 0)
            return std::fprintf(stderr, "installbench: bsdtar failed\n"), 1;
        std::printf("%s install %.2f s (extraction %s ms, finishing %s ms), bsdtar %.2f s\n",
                    i == 0 ? "warm-up" : "run    ", installation.seconds, qPrintable(installation.extractionMs),
                    qPrintable(installation.finishingMs), tarSeconds);
        std::fflush(stdout);
        if (i == 0)
            continue;
        installTimes << installation.seconds;
        bsdtarTimes << tarSeconds;
        if (installation.finishingMs != QLatin1String("?"))
            finishingTimes << installation.finishingMs.toDouble();
        if (installation.extractionMs != QLatin1String("?"))
            extractionTimes << installation.extractionMs.toDouble();
    }

    const double ratio = median(installTimes) / median(bsdtarTimes);
    std::printf("median: install %.2f s (extraction %.0f ms, finishing %.0f ms), bsdtar -xf %.2f s, ratio %.2f "
                "(goal <= 0.6)\n",
                median(installTimes), median(extractionTimes), median(finishingTimes), median(bsdtarTimes), ratio);
    return 0;
}
