// Icon replacement benchmark: ChangeExeIcon's rewrite of a large executable
// against `cp` of the same file, and against `cp` followed by `sync <file>` (the
// rewrite syncs its temporary file before the rename, cp does not; cp also copies
// inside the kernel, while the rewrite has to pass the bytes through memory). The
// executable is the 32-bit fixture with a section of pseudo-random bytes added
// after its resources, so that the new, larger icons make the resources move to
// the end of the image: the costliest path. Every contender runs as its own
// process, --runs times, interleaved, on the same file system; medians are
// compared.
//
// Usage: iconbench [--runs N] [--size MB] [--dir DIR] [--keep]
// (internally: iconbench --child <ico> <exe>)

#include "exeicon.h"
#include "peformat.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace {

quint32 u32(const QByteArray &d, qint64 at) { return qFromLittleEndian<quint32>(d.constData() + at); }
quint16 u16(const QByteArray &d, qint64 at) { return qFromLittleEndian<quint16>(d.constData() + at); }
void put32(QByteArray &d, qint64 at, quint32 v) { qToLittleEndian<quint32>(v, d.data() + at); }
void put16(QByteArray &d, qint64 at, quint16 v) { qToLittleEndian<quint16>(v, d.data() + at); }
quint32 alignUp(quint32 v, quint32 a) { return (v + a - 1) / a * a; }

using namespace PeFormat;

// Appends a ".bulk" section of size bytes to a PE32 image with room for one more
// section header (the fixtures have plenty).
QByteArray withBulkSection(QByteArray pe, quint32 size)
{
    const qint64 coff = u32(pe, DosPeOffset) + peSignatureSize;
    const qint64 optional = coff + CoffHeaderSize;
    const int count = u16(pe, coff + CoffSectionCount);
    const qint64 table = optional + u16(pe, coff + CoffOptionalHeaderSize);
    const qint64 last = table + SectionEntrySize * (count - 1);
    const quint32 sectionAlignment = u32(pe, optional + OptionalSectionAlignment);
    const quint32 fileAlignment = u32(pe, optional + OptionalFileAlignment);
    const quint32 va = alignUp(u32(pe, last + SectionVirtualAddress) + u32(pe, last + SectionVirtualSize), sectionAlignment);
    const quint32 raw = alignUp(quint32(pe.size()), fileAlignment);

    QByteArray header(SectionEntrySize, '\0');
    header.replace(0, 5, ".bulk");
    put32(header, SectionVirtualSize, size);
    put32(header, SectionVirtualAddress, va);
    put32(header, SectionRawSize, alignUp(size, fileAlignment));
    put32(header, SectionRawPointer, raw);
    put32(header, SectionCharacteristics, 0x40000040); // initialized data, readable
    pe.replace(int(table + SectionEntrySize * count), SectionEntrySize, header);
    put16(pe, coff + CoffSectionCount, quint16(count + 1));
    put32(pe, optional + OptionalSizeOfImage, alignUp(va + size, sectionAlignment));

    pe.append(int(raw - pe.size()), '\0');
    QByteArray bulk(int(alignUp(size, fileAlignment)), '\0');
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i + 8 <= bulk.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        qToLittleEndian<quint64>(x, bulk.data() + i);
    }
    return pe + bulk;
}

double runMs(const QString &program, const QStringList &arguments, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    *ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && *ok;
    return timer.nsecsElapsed() / 1e6;
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// The fixture grown to size bytes, at big.
bool writeBigExecutable(const QString &source, const QString &big, quint32 size)
{
    QFile fixture(source + QStringLiteral("/tests/fixtures/pe/pe32.exe"));
    if (!fixture.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "iconbench: cannot read %s\n", qPrintable(fixture.fileName()));
        return false;
    }
    QDir().mkpath(QFileInfo(big).absolutePath());
    QFile out(big);
    const QByteArray pe = withBulkSection(fixture.readAll(), size - 8192);
    if (!out.open(QIODevice::WriteOnly) || out.write(pe) != pe.size()) {
        std::fprintf(stderr, "iconbench: cannot write %s\n", qPrintable(big));
        return false;
    }
    return true;
}

struct Times
{
    QVector<double> cp, cpSync, ours;
};

// Each contender runs times, interleaved; false when a run fails.
bool timeRuns(int runs, const QString &ico, const QString &dir, Times *times)
{
    const QString big = dir + QStringLiteral("/client.exe");
    const QString target = dir + QStringLiteral("/rewritten.exe");
    const QString copy = dir + QStringLiteral("/copy.exe");
    const qint64 bytes = QFile(big).size();
    // Every timed run starts with nothing dirty in the page cache, so that no run
    // waits for the write-back of the one before.
    auto settle = [] { QProcess::execute(QStringLiteral("sync"), {}); };
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        QFile::remove(copy);
        settle();
        times->cp << runMs(QStringLiteral("cp"), {big, copy}, &ok);
        QFile::remove(copy);
        settle();
        double t = runMs(QStringLiteral("cp"), {big, copy}, &ok);
        times->cpSync << t + runMs(QStringLiteral("sync"), {copy}, &ok);
        // Each rewrite starts from the original, as an installer's would.
        QFile::remove(target);
        QFile::copy(big, target);
        settle();
        times->ours << runMs(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), ico, target}, &ok);
        if (ok && QFile(target).size() <= bytes) {
            std::fprintf(stderr, "iconbench: the rewrite did not grow the resources\n");
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child")) {
        qputenv("QT_LOGGING_RULES", "*.debug=false");
        return ExeIcon::replaceIcons(args.at(2), args.at(3), ExeIcon::FileOrder) ? 0 : 1;
    }

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per contender."), QStringLiteral("N"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Executable size in MB."), QStringLiteral("MB"), QStringLiteral("50")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Work folder (removed afterwards)."), QStringLiteral("DIR"),
                      QDir::currentPath() + QStringLiteral("/iconbench.tmp")});
    parser.addOption({QStringLiteral("keep"), QStringLiteral("Keep the work folder.")});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const quint32 size = quint32(std::max(1, parser.value(QStringLiteral("size")).toInt())) << 20;
    const QString dir = parser.value(QStringLiteral("dir"));

    const QString source = QString::fromLocal8Bit(qgetenv("ZV_SOURCE_DIR")).isEmpty()
                               ? QStringLiteral(ZV_SOURCE_DIR)
                               : QString::fromLocal8Bit(qgetenv("ZV_SOURCE_DIR"));
    const QString ico = source + QStringLiteral("/tests/fixtures/ico/ten32.ico");
    const QString big = dir + QStringLiteral("/client.exe");
    if (!writeBigExecutable(source, big, size))
        return 1;
    std::printf("executable: %s, %.1f MB; icons: %s; %d runs each\n", qPrintable(big), QFile(big).size() / 1048576.0,
                qPrintable(ico), runs);

    Times times;
    const bool ok = timeRuns(runs, ico, dir, &times);
    if (!parser.isSet(QStringLiteral("keep")))
        QDir(dir).removeRecursively();
    if (!ok) {
        std::fprintf(stderr, "iconbench: a run failed\n");
        return 1;
    }
    const double mcp = median(times.cp), msync = median(times.cpSync), mours = median(times.ours);
    std::printf("cp                 median %8.1f ms\n", mcp);
    std::printf("cp + sync <file>   median %8.1f ms\n", msync);
    std::printf("ChangeExeIcon      median %8.1f ms   (%.2fx cp, %.2fx cp + sync)\n", mours, mours / mcp, mours / msync);
    return 0;
}
