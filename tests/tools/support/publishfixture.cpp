#include "publishfixture.h"

#include "sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <zlib.h>

namespace {

bool write(const QString &path, const QByteArray &data)
{
    // The parent folder, taken up to the last slash, is created first.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Text that deflates well, long enough for several 1 MiB pieces.
QByteArray text(int size)
{
    QByteArray out;
    // Lines that differ only in small numbers repeat a lot and so compress well; the loop can go
    // past size, and the truncate trims the result to exactly size.
    for (int i = 0; out.size() < size; ++i)
        out += "line " + QByteArray::number(i) + " of the render log: exposure=" + QByteArray::number(i % 17) + "\n";
    out.truncate(size);
    return out;
}

// Bytes that deflate cannot shrink: a fixed pseudo-random stream.
QByteArray noise(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    // An xorshift generator with a fixed seed, so every run produces the same bytes; each output
    // byte is the low byte of the state.
    quint32 state = 2463534242u;
    for (char &c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = char(state);
    }
    return out;
}

} // namespace

PublishFixture::PublishFixture(const QString &base)
    : m_base(base)
{
    // 200 KiB of noise after "MZ", so this file barely compresses.
    addFile(QStringLiteral("ZorvaneTK.exe"), "MZ" + noise(200 * 1024));
    addFile(QStringLiteral("config/client.ini"), "[render]\nthreads=0\n");
    addFile(QStringLiteral("resources/说明.txt"), QStringLiteral("佐凡渲染示例客户端\n").toUtf8());
    addFile(QStringLiteral("sub/dir/深层 数据+1.dat"), text(64 * 1024));
    // 2 MiB + 12345 bytes is 2109497 bytes: two full 1 MiB pieces and a third of 12345 bytes.
    addFile(QStringLiteral("logs/render.log"), text(2 * 1024 * 1024 + 12345));
    // A zero-length file, and below it an empty folder that is not recorded in m_files, since only
    // files are.
    addFile(QStringLiteral("empty.txt"), QByteArray());
    QDir().mkpath(client() + QStringLiteral("/cache/empty"));
    // The owner's execute bit is added to whatever mode the file was created with.
    QFile::setPermissions(client() + QStringLiteral("/ZorvaneTK.exe"),
                          QFile::permissions(client() + QStringLiteral("/ZorvaneTK.exe")) | QFile::ExeOwner);

    write(part(QStringLiteral("install")), "#!/bin/sh\necho installer stand-in\n");
    write(part(QStringLiteral("update")), "#!/bin/sh\necho updater stand-in\n");
    write(part(QStringLiteral("uninstall")), "#!/bin/sh\necho uninstaller stand-in\n");
    // Only the first four bytes are fixed; the two icons differ in the length of noise that
    // follows (512 and 700 bytes), so their content differs.
    write(part(QStringLiteral("ZV.ico")), QByteArray("\0\0\1\0", 4) + noise(512));
    write(part(QStringLiteral("quorrin.ico")), QByteArray("\0\0\1\0", 4) + noise(700));
    write(part(QStringLiteral("SPCache")), "shader cache\n");
    for (const char *library : {"Qt5Widgets.dll", "Qt5Gui.dll", "Qt5Core.dll", "msvcr100.dll", "msvcp100.dll",
                                "icuuc52.dll", "icuin52.dll", "icudt52.dll"})
        write(part(QStringLiteral("runtime/") + QLatin1String(library)), QByteArray("MZ ") + library);
}

void PublishFixture::addFile(const QString &relative, const QByteArray &data)
{
    write(client() + QLatin1Char('/') + relative, data);
    m_files.insert(relative, data);
}

QStringList PublishFixture::programOptions() const
{
    return {QStringLiteral("--no-progress"),
            QStringLiteral("--installer"),   part(QStringLiteral("install")),
            QStringLiteral("--updater"),     part(QStringLiteral("update")),
            QStringLiteral("--uninstaller"), part(QStringLiteral("uninstall"))};
}

PublishFixture::Result PublishFixture::run(const QStringList &arguments, const QProcessEnvironment &environment,
                                           const QStringList &wrapper)
{
    const QString publish = Sandbox::binDir() + QStringLiteral("/publish");
    QProcess process;
    process.setProcessEnvironment(environment);
    // A wrapper's first element is the program and the rest are its arguments, placed before the
    // publish path: {"a", "-b"} runs "a -b <bin>/publish arguments...".
    if (wrapper.isEmpty())
        process.start(publish, arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{publish} + arguments);
    Result result;
    // A timeout after 60 s or a crash kills the process, leaves exitCode at its default and puts a
    // prefix before the captured standard error.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = "publish did not finish: " + process.readAllStandardError();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray PublishFixture::sha1(const QByteArray &data)
{
    // Lowercase hex of the SHA-1 digest.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray PublishFixture::gunzip(const QByteArray &gzip, bool *ok)
{
    *ok = false;
    // Flags (byte 3) and the four time bytes: no name, no comment, no time.
    if (gzip.size() < 18 || gzip.at(3) != 0 || gzip.mid(4, 4) != QByteArray(4, '\0'))
        return QByteArray();
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect the gzip header and trailer and check them
    // itself.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.constData()));
    z.avail_in = uInt(gzip.size());
    int result = Z_OK;
    // Each pass fills up to 64 KiB and appends what was produced; the loop ends at the end of the
    // stream or on any other result, such as an error or input that runs out.
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = uInt(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.constData(), buffer.size() - int(z.avail_out));
    }
    // One member, ending exactly at the end of the file.
    *ok = result == Z_STREAM_END && z.avail_in == 0;
    // Called on every path after a successful init, to free zlib's state.
    inflateEnd(&z);
    return out;
}
