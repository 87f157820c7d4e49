// Extraction benchmark: our FRLextractDir, inflating with ISA-L and with zlib,
// against `unzip -q` and `bsdtar -xf` on the same archives in the same run.
// Every extraction runs as its own process
// into an empty folder on the archive's file system; each tool runs --runs
// times, interleaved, with the page cache flushed to disk between runs, and the
// medians are compared. Our runs also report their peak resident memory, and
// the first one is checked file by file against bsdtar's result.
//
// Usage: extractbench [--runs N] files.zip [more.zip...]
// (internally: extractbench --child <zip> <dest> isa-l|zlib)

#include "benchtools.h"
#include "rawinflate.h"
#include "ziptool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using BenchTools::median;

namespace {

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int child(const QString &zip, const QString &dest, const QString &backend)
{
    RawInflate::setDefaultBackend(backend == QLatin1String("zlib") ? RawInflate::Zlib : RawInflate::Isal);
    const QStringList result = ZipTool::FRLextractDir(zip, dest);
    std::printf("%d %lld\n", int(result.size()), peakResidentKb());
    return result.isEmpty() ? 1 : 0;
}

// Size and content hash of every file below dir, by relative path.
QMap<QString, QByteArray> fingerprint(const QString &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        result.insert(QDir(dir).relativeFilePath(path), hash.result());
    }
    return result;
}

struct Run
{
    double seconds = -1;
    QByteArray output;
};

Run timed(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "extractbench: %s failed\n", qPrintable(program));
        return Run();
    }
    Run run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.output = process.readAllStandardOutput();
    return run;
}

// One extraction of zip into dest by tool: ours (a backend name), bsdtar or unzip.
Run extractOnce(const QString &tool, const QStringList &ours, const QString &zip, const QString &dest)
{
    if (ours.contains(tool))
        return timed(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), zip, dest, tool});
    if (tool == QLatin1String("bsdtar"))
        return timed(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), zip, QStringLiteral("-C"), dest});
    return timed(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), dest});
}

// Each of our backends' results must equal bsdtar's, file by file.
bool sameAsBsdtar(const QString &work, const QStringList &ours, const QString &zip)
{
    const auto reference = fingerprint(work + QStringLiteral("/bsdtar"));
    for (const QString &backend : ours) {
        if (fingerprint(work + QLatin1Char('/') + backend) != reference) {
            std::fprintf(stderr, "extractbench: our result (%s) differs from bsdtar's for %s\n", qPrintable(backend),
                         qPrintable(zip));
            return false;
        }
    }
    return true;
}

struct ArchiveTimes
{
    QMap<QString, QVector<double>> seconds;
    QMap<QString, qint64> peakKb;
    int entries = 0;
};

// Every tool runs times on zip, interleaved; false when a run fails or differs.
bool timeArchive(const QString &zip, int runs, const QStringList &ours, const QStringList &tools, ArchiveTimes *times)
{
    const QString work = QFileInfo(zip).absolutePath() + QStringLiteral("/extract-runs");
    for (int r = 0; r < runs; ++r) {
        for (int t = 0; t < tools.size(); ++t) {
            // Rotate the order so no tool always follows the same one.
            const QString tool = tools[(t + r) % tools.size()];
            const QString dest = work + QLatin1Char('/') + tool;
            QDir(dest).removeRecursively();
            QDir().mkpath(dest);
            ::sync();
            const Run run = extractOnce(tool, ours, zip, dest);
            if (run.seconds < 0)
                return false;
            times->seconds[tool].append(run.seconds);
            if (ours.contains(tool)) {
                const QList<QByteArray> fields = run.output.trimmed().split(' ');
                times->entries = fields.value(0).toInt();
                times->peakKb[tool] = qMax(times->peakKb.value(tool), fields.value(1).toLongLong());
            }
        }
        if (r == 0 && !sameAsBsdtar(work, ours, zip))
            return false;
    }
    for (const QString &tool : tools)
        QDir(work + QLatin1Char('/') + tool).removeRecursively();
    QDir().rmdir(work);
    return true;
}

void printArchive(const QString &zip, const QStringList &ours, const ArchiveTimes &times)
{
    const double bsdtar = median(times.seconds.value(QStringLiteral("bsdtar")));
    const double unzip = median(times.seconds.value(QStringLiteral("unzip")));
    const QString name = QStringLiteral("%1 (%2 entries)")
                             .arg(QFileInfo(zip).dir().dirName() + QLatin1Char('/') + QFileInfo(zip).fileName())
                             .arg(times.entries);
    for (const QString &backend : ours) {
        const double time = median(times.seconds.value(backend));
        std::printf("%-44s %-6s %8.2f %8.2f %8.2f %12.2f %12.2f %9.1f\n", qPrintable(name), qPrintable(backend), time,
                    bsdtar, unzip, time / bsdtar, time / unzip, times.peakKb.value(backend) / 1024.0);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return child(args.value(2), args.value(3), args.value(4));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times FRLextractDir (ISA-L and zlib) against unzip and bsdtar."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per tool (default 5)."), QStringLiteral("n"),
                      QStringLiteral("5")});
    parser.addPositionalArgument(QStringLiteral("zip"), QStringLiteral("Archives to extract."), QStringLiteral("zip..."));
    parser.process(app);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    if (parser.positionalArguments().isEmpty())
        parser.showHelp(1);

    // Ours once per inflate backend that this build has.
    QStringList ours{QStringLiteral("zlib")};
    if (RawInflate::isAvailable(RawInflate::Isal))
        ours.prepend(QStringLiteral("isa-l"));
    const QStringList tools = ours + QStringList{QStringLiteral("bsdtar"), QStringLiteral("unzip")};
    std::printf("%-44s %-6s %8s %8s %8s %12s %12s %9s\n", "archive", "ours", "ours s", "bsdtar s", "unzip s",
                "ours/bsdtar", "ours/unzip", "peak MB");
    for (const QString &zip : parser.positionalArguments()) {
        ArchiveTimes times;
        if (!timeArchive(zip, runs, ours, tools, &times))
            return 1;
        printArchive(zip, ours, times);
    }
    return 0;
}
