// Writes a deterministic stand-in for the client package's files.zip: about 2,000
// files in 150 folders, about 600 MB unpacked, with a few large semi-compressible
// binaries, a few dozen libraries and many small text, script and image files,
// packed with deflate at the default level as our release archives are.
//
// Usage: benchpackage [--scale S] [output folder]   (default /tmp/zv-bench-package)
// --scale shrinks every file (0.1 gives a tenth of the bytes, same entries), to
// show that extraction memory does not follow the archive's size.

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QVector>

#include <cstdio>

namespace {

// splitmix64: fast, and the same stream on every machine.
struct Random
{
    quint64 state;
    quint64 next()
    {
        quint64 z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    quint32 below(quint32 n) { return quint32(next() % n); }
};

// Machine code and data sections compress to about half: frequent instruction
// patterns from a small table, mixed with random addresses and constants, and
// stretches of zero padding.
QByteArray binary(Random &rng, qint64 size)
{
    static QVector<QByteArray> patterns;
    if (patterns.isEmpty()) {
        Random fixed{42};
        for (int i = 0; i < 512; ++i) {
            QByteArray p(2 + int(fixed.below(7)), Qt::Uninitialized);
            for (char &c : p)
                c = char(fixed.below(256));
            patterns.append(p);
        }
    }
    QByteArray out;
    out.reserve(int(size) + 16);
    while (out.size() < size) {
        const quint32 pick = rng.below(100);
        if (pick < 58) {
            // Skewed: a few patterns are much more common than the rest.
            const quint32 r = rng.below(512);
            out.append(patterns[int((r * r) / 512)]);
        } else if (pick < 97) {
            const quint64 v = rng.next();
            out.append(reinterpret_cast<const char *>(&v), 4);
        } else {
            out.append(QByteArray(int(16 + rng.below(240)), '\0'));
        }
    }
    out.truncate(int(size));
    return out;
}

QByteArray text(Random &rng, qint64 size)
{
    static const char *const words[] = {
        "render", "light", "material", "scene", "camera", "exposure", "sample", "shader", "texture",
        "function", "return", "local", "global", "if", "then", "end", "for", "in", "do", "true", "false",
        "width", "height", "value", "name", "\"id\":", "<node>", "</node>", "=", "(", ")", "{", "}", ";",
        "0.5", "1.0", "255", "max", "sketchup", "plugin", "bounce", "denoise", "gamma", "layer"};
    const int count = int(sizeof words / sizeof *words);
    QByteArray out;
    out.reserve(int(size) + 32);
    while (out.size() < size) {
        out.append(words[rng.below(quint32(count))]);
        out.append(rng.below(9) == 0 ? '\n' : ' ');
    }
    out.truncate(int(size));
    return out;
}

QByteArray noise(Random &rng, qint64 size)
{
    // Zeros, not uninitialised bytes, where the last eight do not fit: the same
    // package on every run.
    QByteArray out(int(size), '\0');
    for (int i = 0; i + 8 <= out.size(); i += 8) {
        const quint64 v = rng.next();
        memcpy(out.data() + i, &v, 8);
    }
    return out;
}

struct File
{
    QString name;
    enum Kind { Binary, Text, Image } kind;
    qint64 size;
};

// 150 folders: a few top-level groups, each with its own subtree.
QStringList folderNames()
{
    const char *const groups[] = {"bin", "plugins", "shaders", "resources", "scripts",
                                  "translations", "qml", "presets", "materials", "docs"};
    QStringList folders;
    for (const char *group : groups) {
        folders << QString::fromLatin1(group) + QLatin1Char('/');
        for (int i = 0; folders.size() < 150 && i < 14; ++i) {
            const QString sub = QStringLiteral("%1/%2%3/").arg(QLatin1String(group)).arg(QChar('a' + i % 26)).arg(i);
            folders << sub;
        }
    }
    while (folders.size() < 150)
        folders << QStringLiteral("resources/extra%1/").arg(folders.size());
    return folders;
}

// Six large binaries, sixty libraries and small scripts, textures and modules up
// to 2,000 files.
QVector<File> fileList(Random &rng, const QStringList &folders)
{
    QVector<File> files;
    const qint64 mb = 1024 * 1024;
    const qint64 large[] = {96, 80, 64, 48, 40, 32};
    for (int i = 0; i < 6; ++i)
        files.append({QStringLiteral("bin/core%1.dll").arg(i), File::Binary, large[i] * mb});
    for (int i = 0; i < 60; ++i)
        files.append({QStringLiteral("%1lib%2.dll").arg(folders[1 + rng.below(40)]).arg(i), File::Binary,
                      qint64(mb / 2 + rng.below(quint32(5 * mb)))});
    while (files.size() < 2000) {
        const int i = files.size();
        const QString folder = folders[int(rng.below(quint32(folders.size())))];
        const quint32 kind = rng.below(10);
        if (kind < 6)
            files.append({QStringLiteral("%1script%2.ms").arg(folder).arg(i), File::Text, qint64(1024 + rng.below(60 * 1024))});
        else if (kind < 8)
            files.append({QStringLiteral("%1texture%2.png").arg(folder).arg(i), File::Image, qint64(4096 + rng.below(100 * 1024))});
        else
            files.append({QStringLiteral("%1module%2.bin").arg(folder).arg(i), File::Binary, qint64(2048 + rng.below(80 * 1024))});
    }
    return files;
}

bool addEntry(QuaZip *zip, const QString &name, const QByteArray &data, bool file)
{
    QuaZipNewInfo info(name);
    info.dateTime = QDateTime(QDate(2024, 5, 6), QTime(12, 0));
    if (file)
        info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QuaZipFile entry(zip);
    if (!entry.open(QIODevice::WriteOnly, info) || entry.write(data) != data.size()) {
        std::fprintf(stderr, "benchpackage: cannot add %s\n", qPrintable(name));
        return false;
    }
    entry.close();
    return true;
}

// The folders, then each file's bytes drawn from rng; total is the bytes unpacked.
bool writePackage(const QString &zipPath, const QStringList &folders, const QVector<File> &files, Random &rng,
                  double scale, qint64 *total)
{
    QFile::remove(zipPath);
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdCreate)) {
        std::fprintf(stderr, "benchpackage: cannot create %s\n", qPrintable(zipPath));
        return false;
    }
    for (const QString &folder : folders) {
        if (!addEntry(&zip, folder, QByteArray(), false))
            return false;
    }
    for (const File &file : files) {
        const qint64 size = qMax<qint64>(1, qint64(file.size * scale));
        const QByteArray data = file.kind == File::Binary ? binary(rng, size)
                                : file.kind == File::Text ? text(rng, size)
                                                          : noise(rng, size);
        if (!addEntry(&zip, file.name, data, true))
            return false;
        *total += data.size();
    }
    zip.close();
    if (zip.getZipError() != 0) {
        std::fprintf(stderr, "benchpackage: writing %s failed\n", qPrintable(zipPath));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the extraction benchmark's package."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("scale"), QStringLiteral("Shrink every file by this factor."),
                      QStringLiteral("factor"), QStringLiteral("1")});
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Output folder."));
    parser.process(app);
    const double scale = parser.value(QStringLiteral("scale")).toDouble();
    const QString out = parser.positionalArguments().value(0, QStringLiteral("/tmp/zv-bench-package"));
    if (scale <= 0 || !QDir().mkpath(out)) {
        std::fprintf(stderr, "benchpackage: bad scale or output folder\n");
        return 1;
    }

    Random rng{20240506};
    const QStringList folders = folderNames();
    const QVector<File> files = fileList(rng, folders);
    const QString zipPath = out + QStringLiteral("/files.zip");
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    if (!writePackage(zipPath, folders, files, rng, scale, &total))
        return 1;
    const qint64 mb = 1024 * 1024;
    std::printf("%s: %d entries, %.0f MB unpacked, %.0f MB packed, %.1f s\n", qPrintable(zipPath),
                folders.size() + files.size(), double(total) / mb, double(QFileInfo(zipPath).size()) / mb,
                timer.elapsed() / 1000.0);
    return 0;
}
