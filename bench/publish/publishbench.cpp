// Publishing benchmark: `publish` of the ~600 MB bench client (one edition: the
// archive, the release tree with every file hashed and copied, the list) against
// `zip -r -6` of the same folder, in the same run. Runs alternate between the two
// tools, each into a fresh output on the same file system, with dirty pages
// flushed before every run; medians of wall time are compared, and the CPU time
// of each run is shown too, since it says more than wall time when others load
// the machine. The load average before and after is printed for that reason.
//
// Usage: publishbench [--runs N] [--work DIR] [--jobs N] [files.zip]
// The client folder is files.zip of benchpackage (default
// /tmp/zv-bench-package/files.zip, made when missing) unpacked once into DIR.

#include "benchtools.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using BenchTools::median;

namespace {

struct Run
{
    double seconds = -1;
    double cpu = 0;
};

double childCpu()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

Run timed(const QString &program, const QStringList &arguments, const QString &folder = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    const double cpuBefore = childCpu();
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "publishbench: %s failed\n", qPrintable(program));
        return Run();
    }
    Run run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpu = childCpu() - cpuBefore;
    return run;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

qint64 folderBytes(const QString &dir, int *files)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
        ++*files;
    }
    return total;
}

// The bench client unpacked once into work/client, with a stand-in client program;
// the package is made first when zip is missing.
bool prepareClient(const QString &zip, const QString &work, const QString &bin)
{
    if (!QFileInfo::exists(zip)) {
        std::printf("making the bench client with benchpackage...\n");
        if (timed(bin + QStringLiteral("/benchpackage"), {QFileInfo(zip).absolutePath()}).seconds < 0)
            return false;
    }
    const QString client = work + QStringLiteral("/client");
    const QString ready = work + QStringLiteral("/client.ready");
    if (QFileInfo::exists(ready))
        return true;
    QDir(client).removeRecursively();
    QDir().mkpath(client);
    if (timed(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), client}).seconds < 0)
        return false;
    // The bench package has no client program; publish's own binary stands in.
    if (!QFile::copy(bin + QStringLiteral("/publish"), client + QStringLiteral("/ZorvaneTK.exe"))) {
        std::fprintf(stderr, "publishbench: cannot place the client\n");
        return false;
    }
    QFile(ready).open(QIODevice::WriteOnly);
    return true;
}

// The suite's programs when built, else stand-ins of about their size.
QStringList publishArguments(const QString &bin, const QString &out, const QString &jobs, const QString &client)
{
    auto program = [&bin](const char *name) {
        const QString path = bin + QLatin1Char('/') + QLatin1String(name);
        return QFileInfo::exists(path) ? path : bin + QStringLiteral("/publish");
    };
    QStringList arguments{QStringLiteral("--no-progress"), QStringLiteral("--force"), QStringLiteral("--out"), out,
                          QStringLiteral("--installer"), program("install"), QStringLiteral("--updater"), program("update"),
                          QStringLiteral("--uninstaller"), program("uninstall")};
    if (!jobs.isEmpty())
        arguments << QStringLiteral("--jobs") << jobs;
    return arguments << client << QStringLiteral("1.0.0");
}

struct Results
{
    QVector<double> publishWall, publishCpu, zipWall, zipCpu;
    qint64 ourZip = 0, theirZip = 0;
};

// publish and zip -r -6, runs times each, alternating which goes first.
bool timeBoth(int runs, const QString &bin, const QString &work, const QStringList &arguments, Results *results)
{
    const QString out = work + QStringLiteral("/out");
    const QString zipOut = work + QStringLiteral("/zip-r-6.zip");
    const QString client = work + QStringLiteral("/client");
    for (int r = 0; r < runs; ++r) {
        for (int t = 0; t < 2; ++t) {
            const bool ours = (t + r) % 2 == 0;
            QDir(out).removeRecursively();
            QFile::remove(zipOut);
            ::sync();
            const Run run = ours ? timed(bin + QStringLiteral("/publish"), arguments)
                                 : timed(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-6"), QStringLiteral("-q"), zipOut,
                                                                 QStringLiteral(".")},
                                         client);
            if (run.seconds < 0)
                return false;
            if (ours)
                results->ourZip = QFileInfo(out + QStringLiteral("/packages/1.0.0/standard/files.zip")).size();
            else
                results->theirZip = QFileInfo(zipOut).size();
            (ours ? results->publishWall : results->zipWall).append(run.seconds);
            (ours ? results->publishCpu : results->zipCpu).append(run.cpu);
            std::printf("  run %d %-8s %7.2f s wall %7.2f s cpu\n", r + 1, ours ? "publish" : "zip -r -6", run.seconds, run.cpu);
            std::fflush(stdout);
        }
    }
    QDir(out).removeRecursively();
    QFile::remove(zipOut);
    return true;
}

void printResults(const Results &r)
{
    std::printf("load average after: %s\n", loadAverage().constData());
    std::printf("%-10s %10s %10s %10s\n", "", "wall s", "cpu s", "archive MB");
    std::printf("%-10s %10.2f %10.2f %10.1f\n", "publish", median(r.publishWall), median(r.publishCpu), r.ourZip / 1e6);
    std::printf("%-10s %10.2f %10.2f %10.1f\n", "zip -r -6", median(r.zipWall), median(r.zipCpu), r.theirZip / 1e6);
    std::printf("publish / zip -r -6: %.2f (wall, medians); %.2f (cpu)\n", median(r.publishWall) / median(r.zipWall),
                median(r.publishCpu) / median(r.zipCpu));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times publish against zip -r -6 of the same folder."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per tool (default 5)."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("work"), QStringLiteral("Working folder (default /tmp/zv-publish-bench)."), QStringLiteral("dir"),
                      QStringLiteral("/tmp/zv-publish-bench")});
    parser.addOption({QStringLiteral("jobs"), QStringLiteral("publish --jobs (default: its own)."), QStringLiteral("n")});
    parser.addPositionalArgument(QStringLiteral("zip"), QStringLiteral("benchpackage's files.zip."));
    parser.process(app);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    const QString work = QDir(parser.value(QStringLiteral("work"))).absolutePath();
    const QString zip = parser.positionalArguments().value(0, QStringLiteral("/tmp/zv-bench-package/files.zip"));
    const QString bin = QCoreApplication::applicationDirPath();

    if (!prepareClient(zip, work, bin))
        return 1;
    const QString client = work + QStringLiteral("/client");
    int files = 0;
    const qint64 bytes = folderBytes(client, &files);
    const QStringList arguments = publishArguments(
        bin, work + QStringLiteral("/out"), parser.isSet(QStringLiteral("jobs")) ? parser.value(QStringLiteral("jobs")) : QString(),
        client);

    std::printf("client: %d files, %.0f MB; %d runs each; load average before: %s\n", files, bytes / 1e6, runs,
                loadAverage().constData());
    Results results;
    if (!timeBoth(runs, bin, work, arguments, &results))
        return 1;
    printResults(results);
    return 0;
}
