// Makes an installation package of the sample client: the installer, files.zip,
// "version", ZV.ini, service.ini, ZV.ico and SPCache in one folder, ready for
// `install` to run from there. The archive is written with QuaZip, as the
// client's real build does.
//
//   samplepackage [options] <package folder>
//   samplepackage --client-build <release> <folder>
//
// The second form writes what `publish` takes instead: the client build folder
// (<folder>/client) and its ZV.ico and SPCache beside it. Release 2 changes the
// configuration and the materials and adds a note; everything else stays.

#include "icofile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdio>

namespace {

// Always returns false, so callers can write "return fail(...)", or "fail(...), code" where an
// exit code is wanted.
bool fail(const QString &message)
{
    std::fprintf(stderr, "samplepackage: %s\n", qPrintable(message));
    return false;
}

bool writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QFile file(path);
    // A short write counts as a failure just like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return fail(QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite an existing file, so the target is removed first; a missing
    // target makes the remove a harmless no-op.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return fail(QStringLiteral("cannot copy %1 to %2").arg(QDir::toNativeSeparators(from),
                                                               QDir::toNativeSeparators(to)));
    return true;
}

// One archive entry: a folder when the name ends with "/", else the bytes of
// source (a file) or of data.
struct Entry
{
    QString name;
    QString source;
    QByteArray data;
    bool executable = false;
};

bool writeArchive(const QString &path, const QList<Entry> &entries)
{
    QFile::remove(path);
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return fail(QStringLiteral("cannot create %1 (zip error %2)").arg(path).arg(zip.getZipError()));
    for (const Entry &entry : entries) {
        // The inline bytes are the default; a non-empty source replaces them with that file's
        // contents.
        QByteArray data = entry.data;
        if (!entry.source.isEmpty()) {
            QFile in(entry.source);
            if (!in.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1: %2").arg(entry.source, in.errorString()));
            data = in.readAll();
        }
        QuaZipNewInfo info(entry.name);
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        // Folder entries get execute bits too, since on Unix a directory without them cannot be
        // entered once extracted.
        if (entry.executable || entry.name.endsWith(QLatin1Char('/')))
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        info.setPermissions(permissions);
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, info) || out.write(data) != data.size()) {
            return fail(QStringLiteral("cannot add %1 (zip error %2)").arg(entry.name).arg(out.getZipError()));
        }
        out.close();
        // The entry is only finished by close, so its error is checked again here after the write
        // succeeded.
        if (out.getZipError() != UNZ_OK)
            return fail(QStringLiteral("cannot add %1 (zip error %2)").arg(entry.name).arg(out.getZipError()));
    }
    zip.close();
    // The archive's central directory is written at close, which can fail on its own.
    if (zip.getZipError() != UNZ_OK)
        return fail(QStringLiteral("cannot finish %1 (zip error %2)").arg(path).arg(zip.getZipError()));
    return true;
}

// The product's mark: a rounded square in the window's blue-to-teal gradient
// with a white "Z".
QImage drawIcon(int size)
{
    // The drawing is premultiplied for QPainter; IcoFile::encode converts it to straight ARGB.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    gradient.setColorAt(1, QColor(0x03, 0xe0, 0xaf));
    // For size 256 the margin is 16, leaving a 224-pixel square with corner radius 51.2.
    const qreal margin = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin), size / 5.0, size / 5.0);
    // For size 256, a = 71.68 and b = 184.32 bound the letter, and t = 33.28 is the thickness of
    // its top and bottom bars; the diagonal runs from the top bar's right end to the bottom bar's
    // left end.
    const qreal a = size * 0.28, b = size * 0.72, t = size * 0.13;
    QPainterPath z;
    z.moveTo(a, a);
    z.lineTo(b, a);
    z.lineTo(b, a + t);
    z.lineTo(a + t * 1.2, b - t);
    z.lineTo(b, b - t);
    z.lineTo(b, b);
    z.lineTo(a, b);
    z.lineTo(a, b - t);
    z.lineTo(b - t * 1.2, a + t);
    z.lineTo(a, a + t);
    z.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(z);
    painter.end();
    return image;
}

QByteArray sampleIcon()
{
    // Seven sizes up to 256, the largest that IcoFile::encode takes, so the result is never empty.
    return IcoFile::encode({drawIcon(16), drawIcon(24), drawIcon(32), drawIcon(48), drawIcon(64), drawIcon(128),
                            drawIcon(256)});
}

// Writes the client build of release 1, or of release 2 when second is set, into dir/client, with
// ZV.ico and SPCache in dir itself beside that folder rather than inside it.
bool writeClientBuild(const QString &dir, bool second, const QString &client)
{
    const QString build = dir + QStringLiteral("/client");
    // mkpath also creates dir/client and dir/client/plugins on the way.
    for (const QString &folder : {QStringLiteral("/config"), QStringLiteral("/resources"), QStringLiteral("/plugins/max")}) {
        if (!QDir().mkpath(build + folder))
            return fail(QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(build + folder)));
    }
    const QByteArray settings = second ? "[render]\nthreads=0\nquality=ultra\ndenoise=on\n"
                                       : "[render]\nthreads=0\nquality=high\n";
    // The chain stops at the first step that fails, and that step has already printed its message.
    bool ok = copyFile(client, build + QStringLiteral("/ZorvaneTK.exe"))
              && writeFile(build + QStringLiteral("/config/client.ini"), settings)
              && writeFile(build + QStringLiteral("/resources/materials.dat"), QByteArray(64 * 1024, second ? '\x5b' : '\x5a'))
              && writeFile(build + QStringLiteral("/resources/说明.txt"), QStringLiteral("佐凡渲染示例客户端\n").toUtf8())
              && writeFile(build + QStringLiteral("/plugins/max/zorvane_startup.ms"), "-- loads the client's 3ds Max tools\n")
              && writeFile(dir + QStringLiteral("/ZV.ico"), sampleIcon())
              && writeFile(dir + QStringLiteral("/SPCache"), "sample shader cache\n");
    // Only release 2 gets this extra file.
    if (ok && second)
        ok = writeFile(build + QStringLiteral("/resources/新功能.txt"), QStringLiteral("2.0.0：降噪\n").toUtf8());
    if (!ok)
        return false;
    // The copied client gets execute bits for everyone, added to what the copy kept.
    QFile::setPermissions(build + QStringLiteral("/ZorvaneTK.exe"),
                          QFile::permissions(build + QStringLiteral("/ZorvaneTK.exe")) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    // On success the build folder is the only line written to stdout.
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(build)));
    return true;
}

// Every option samplepackage takes.
struct Options
{
    // here must stay the first member: members are initialised in declaration order, and the
    // client and installer defaults below read it.
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption third{QStringLiteral("third"), QStringLiteral("Partner edition tag (empty: standard edition)."), QStringLiteral("tag")};
    const QCommandLineOption lang{QStringLiteral("lang"), QStringLiteral("Language tag; en_us for English."), QStringLiteral("tag")};
    const QCommandLineOption exe{QStringLiteral("exe"), QStringLiteral("Client file name in ZV.ini."), QStringLiteral("name"), QStringLiteral("ZorvaneTK.exe")};
    const QCommandLineOption name{QStringLiteral("name"), QStringLiteral("Display name (Chinese)."), QStringLiteral("text"), QStringLiteral("佐凡渲染")};
    const QCommandLineOption nameEn{QStringLiteral("name-en"), QStringLiteral("Display name (English)."), QStringLiteral("text"), QStringLiteral("Zorvane Render")};
    const QCommandLineOption mark{QStringLiteral("mark"), QStringLiteral("Channel mark."), QStringLiteral("text"), QStringLiteral("official")};
    const QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Product version."), QStringLiteral("text"), QStringLiteral("1.0.0")};
    const QCommandLineOption channel{QStringLiteral("channel"), QStringLiteral("Base address of the channel service."), QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8080")};
    const QCommandLineOption client{QStringLiteral("client"), QStringLiteral("File shipped as the client."), QStringLiteral("file"), here + QStringLiteral("/sampleclient")};
    const QCommandLineOption entry{QStringLiteral("client-entry"), QStringLiteral("The client's name inside files.zip."), QStringLiteral("name"), QStringLiteral("ZorvaneTK.exe")};
    const QCommandLineOption icon{QStringLiteral("icon"), QStringLiteral("Icon file shipped as ZV.ico (default: drawn)."), QStringLiteral("file")};
    const QCommandLineOption extra{QStringLiteral("extra-entry"), QStringLiteral("Also put file into files.zip as name (repeatable)."), QStringLiteral("name=file")};
    const QCommandLineOption installer{QStringLiteral("installer"), QStringLiteral("The install program to ship."), QStringLiteral("file"), here + QStringLiteral("/install")};
    // No default value: the mode is chosen only when the option is given.
    const QCommandLineOption build{QStringLiteral("client-build"), QStringLiteral("Write a client build folder of release 1 or 2 for publish instead of a package."), QStringLiteral("release")};

    QList<QCommandLineOption> all() const
    {
        // Every option must be listed here, since the parser rejects any option it was not given.
        return {third, lang, exe, name, nameEn, mark, version, channel, client, entry, icon, extra, installer, build};
    }
};

// What files.zip holds: the client, a stand-in uninstaller, a few folders and
// files, and the --extra-entry files. 0, or the exit code of a bad option.
int collectEntries(const QCommandLineParser &parser, const Options &o, QList<Entry> *entries)
{
    // Inline bytes, so the package needs no uninstaller file on disk.
    const QByteArray uninstaller =
        "#!/bin/sh\n"
        "# Placeholder: the sample package carries no uninstaller.\n"
        "echo \"uninstall: this is the sample package's placeholder\"\n";
    *entries = {
        {parser.value(o.entry), parser.value(o.client), {}, true},
        {QStringLiteral("uninstall.exe"), {}, uninstaller, true},
        {QStringLiteral("config/"), {}, {}, false},
        {QStringLiteral("config/client.ini"), {}, "[render]\nthreads=0\nquality=high\n", false},
        {QStringLiteral("resources/"), {}, {}, false},
        {QStringLiteral("resources/materials.dat"), {}, QByteArray(64 * 1024, '\x5a'), false},
        {QStringLiteral("resources/说明.txt"), {}, QStringLiteral("佐凡渲染示例客户端\n").toUtf8(), false},
        {QStringLiteral("plugins/max/"), {}, {}, false},
        {QStringLiteral("plugins/max/zorvane_startup.ms"), {}, "-- loads the client's 3ds Max tools\n", false},
    };
    const QStringList extras = parser.values(o.extra);
    for (const QString &extra : extras) {
        const int equals = extra.indexOf(QLatin1Char('='));
        // No "=" gives -1 and a leading "=" gives 0, an empty entry name; both are refused with
        // exit code 2.
        if (equals <= 0)
            return fail(QStringLiteral("--extra-entry wants name=file, not %1").arg(extra)), 2;
        // "docs/a.txt=/tmp/a" adds the entry "docs/a.txt" read from "/tmp/a"; the file is only
        // opened when the archive is written.
        entries->append({extra.left(equals), extra.mid(equals + 1), {}, false});
    }
    return 0;
}

bool readIcon(const QCommandLineParser &parser, const Options &o, QByteArray *icon)
{
    // Without --icon the drawn icon is used.
    if (!parser.isSet(o.icon)) {
        *icon = sampleIcon();
        return true;
    }
    // A given icon file is shipped byte for byte, without any check of its format.
    QFile file(parser.value(o.icon));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    *icon = file.readAll();
    return true;
}

// ZV.ini in GB2312, as the programs read it, and service.ini.
bool writeProfiles(const QString &dir, const QCommandLineParser &parser, const Options &o)
{
    QSettings profile(dir + QStringLiteral("/ZV.ini"), QSettings::IniFormat);
    // setIniCodec is the Qt 5 way to choose the text encoding of an INI file.
    profile.setIniCodec("GB2312");
    // clear() drops every key of an existing ZV.ini in dir, so only the six keys below remain.
    profile.clear();
    profile.setValue(QStringLiteral("info/exe"), parser.value(o.exe));
    profile.setValue(QStringLiteral("info/name"), parser.value(o.name));
    profile.setValue(QStringLiteral("info/nameEN"), parser.value(o.nameEn));
    profile.setValue(QStringLiteral("info/third"), parser.value(o.third));
    profile.setValue(QStringLiteral("info/mark"), parser.value(o.mark));
    profile.setValue(QStringLiteral("info/lang"), parser.value(o.lang));
    profile.sync();
    QSettings service(dir + QStringLiteral("/service.ini"), QSettings::IniFormat);
    // The new service.ini holds only "server/channel".
    service.clear();
    service.setValue(QStringLiteral("server/channel"), parser.value(o.channel));
    service.sync();
    // status() is meaningful only after sync(), which writes each file to disk.
    if (profile.status() != QSettings::NoError || service.status() != QSettings::NoError)
        return fail(QStringLiteral("cannot write the profile in %1").arg(QDir::toNativeSeparators(dir)));
    return true;
}

int writePackage(const QString &dir, const QCommandLineParser &parser, const Options &o)
{
    QList<Entry> entries;
    // Entries are collected and the icon read before anything is written, so a bad option or icon
    // leaves the folder untouched.
    if (const int error = collectEntries(parser, o, &entries))
        return error;
    QByteArray icon;
    if (!readIcon(parser, o, &icon))
        return 1;
    const QString installer = dir + QStringLiteral("/install");
    // files.zip comes first: it reads the client and any extra files, so a missing input fails
    // before the other files appear.
    bool ok = writeArchive(dir + QStringLiteral("/files.zip"), entries)
              && copyFile(parser.value(o.installer), installer)
              && writeFile(dir + QStringLiteral("/version"), parser.value(o.version).toUtf8() + '\n')
              && writeFile(dir + QStringLiteral("/ZV.ico"), icon)
              && writeFile(dir + QStringLiteral("/SPCache"), "sample shader cache\n");
    if (!ok)
        return 1;
    // Only the owner gets the execute bit on the copied installer.
    QFile::setPermissions(installer, QFile::permissions(installer) | QFile::ExeOwner);
    // The INI profiles are written last, after every other file exists.
    if (!writeProfiles(dir, parser, o))
        return 1;
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(dir)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes an installation package of the sample client."));
    parser.addHelpOption();
    const Options options;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The package folder (created)."));
    parser.process(app);
    // showHelp prints the usage and exits the process with code 2.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    // Made absolute so the paths in messages and on stdout do not depend on the working directory.
    const QString dir = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(dir))), 1;

    if (parser.isSet(options.build)) {
        const QString release = parser.value(options.build);
        // Any release other than "1" or "2" is refused with exit code 2, before anything is
        // written.
        if (release != QLatin1String("1") && release != QLatin1String("2"))
            return fail(QStringLiteral("--client-build wants release 1 or 2, not %1").arg(release)), 2;
        // In this mode only --client is read; the package options are ignored.
        return writeClientBuild(dir, release == QLatin1String("2"), parser.value(options.client)) ? 0 : 1;
    }
    return writePackage(dir, parser, options);
}
