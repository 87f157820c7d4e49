// publish: turns a client build folder into an installer package per edition and
// an update release in a static tree that any web server can serve.
//
//   publish --out <folder> [options] <client folder> <version>
//   publish keygen --out <folder>

#include "keyfiles.h"
#include "progressbar.h"
#include "publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

// Usage errors exit with 2; other failures in this file exit with 1.
int usageError(const QString &message)
{
    std::fprintf(stderr, "publish: %s\n", qPrintable(message));
    return 2;
}

// Every entry's time: SOURCE_DATE_EPOCH when set, as reproducible builds agree,
// else a fixed day. Kept as plain fields, so no time zone enters the archive.
QDateTime entryTime(const QString &given, bool *ok)
{
    // --date takes precedence over SOURCE_DATE_EPOCH, which takes precedence over the fixed
    // default.
    QDateTime utc;
    if (!given.isEmpty()) {
        utc = QDateTime::fromString(given, Qt::ISODate);
    } else if (qEnvironmentVariableIsSet("SOURCE_DATE_EPOCH")) {
        bool number = false;
        const qint64 seconds = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&number);
        // A SOURCE_DATE_EPOCH that is not a whole number leaves utc invalid, so ok becomes false
        // and the run stops with a usage error.
        if (number)
            utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    } else {
        utc = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    }
    *ok = utc.isValid();
    // The date and time fields are kept as they are and only the zone is set to local, with no
    // conversion: SOURCE_DATE_EPOCH=3600 gives 01:00:00 whatever zone the build host is in.
    return QDateTime(utc.date(), utc.time(), Qt::LocalTime);
}

// Every option publish takes.
struct Options
{
    // Declared first because members are built in declaration order: the installer, updater and
    // uninstaller defaults read it, so by default they name programs beside the publish
    // executable.
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption out{{QStringLiteral("o"), QStringLiteral("out")}, QStringLiteral("Output folder (required)."), QStringLiteral("folder")};
    // The fourth argument is the default that parser.value() returns when the option is not given.
    const QCommandLineOption clientExe{QStringLiteral("client-exe"), QStringLiteral("The client executable in the build folder; it ships as ZorvaneTK.exe."), QStringLiteral("name"), QStringLiteral("ZorvaneTK.exe")};
    const QCommandLineOption notes{QStringLiteral("notes"), QStringLiteral("Update notes (UTF-8 rich text)."), QStringLiteral("file")};
    const QCommandLineOption bat{QStringLiteral("bat"), QStringLiteral("Batch file the update runs; repeat in run order."), QStringLiteral("file")};
    const QCommandLineOption updateUrl{QStringLiteral("update-url"), QStringLiteral("Update server (service.ini server/update)."), QStringLiteral("url")};
    const QCommandLineOption channelUrl{QStringLiteral("channel-url"), QStringLiteral("Channel service (service.ini server/channel)."), QStringLiteral("url")};
    const QCommandLineOption feedbackUrl{QStringLiteral("feedback-url"), QStringLiteral("Feedback service (service.ini server/bs)."), QStringLiteral("url")};
    const QCommandLineOption prefix{QStringLiteral("prefix"), QStringLiteral("Download base named in the list, e.g. a CDN."), QStringLiteral("url")};
    const QCommandLineOption edition{QStringLiteral("edition"), QStringLiteral("Edition file ([info] exe, name, nameEN, third, mark, lang; [package] folder, icon); repeatable. Default: the standard edition."), QStringLiteral("file")};
    const QCommandLineOption installer{QStringLiteral("installer"), QStringLiteral("The install program."), QStringLiteral("file"), here + QStringLiteral("/install")};
    const QCommandLineOption updater{QStringLiteral("updater"), QStringLiteral("The update program."), QStringLiteral("file"), here + QStringLiteral("/update")};
    const QCommandLineOption uninstaller{QStringLiteral("uninstaller"), QStringLiteral("The uninstall program."), QStringLiteral("file"), here + QStringLiteral("/uninstall")};
    const QCommandLineOption programs{QStringLiteral("programs"), QStringLiteral("A Windows build's deploy folder (install/, update/, uninstall/, each program with its DLLs and plug-ins): the three programs and all beside them ship from there, the installer as install.exe."), QStringLiteral("folder")};
    const QCommandLineOption runtime{QStringLiteral("runtime"), QStringLiteral("Folder with the eight runtime libraries (default: those in the build folder)."), QStringLiteral("folder")};
    const QCommandLineOption spcache{QStringLiteral("spcache"), QStringLiteral("The SPCache file."), QStringLiteral("file")};
    const QCommandLineOption icon{QStringLiteral("icon"), QStringLiteral("ZV.ico for editions that name none."), QStringLiteral("file")};
    const QCommandLineOption date{QStringLiteral("date"), QStringLiteral("Time of every archive entry, ISO 8601 (default: SOURCE_DATE_EPOCH, else 2000-01-01T00:00:00)."), QStringLiteral("time")};
    const QCommandLineOption force{QStringLiteral("force"), QStringLiteral("Replace an existing output of this version.")};
    // Defaults to Qt's ideal thread count, but never less than 1.
    const QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")}, QStringLiteral("Threads that hash and compress."), QStringLiteral("n"), QString::number(qMax(1, QThread::idealThreadCount()))};
    const QCommandLineOption level{QStringLiteral("level"), QStringLiteral("Deflate level, 1-9."), QStringLiteral("n"), QStringLiteral("6")};
    const QCommandLineOption signKey{QStringLiteral("sign-key"), QStringLiteral("Secret key file (publish keygen) that signs each list into <list>.sig; its public key goes into service.ini. Repeat once to sign with an old and a new key."), QStringLiteral("file")};
    const QCommandLineOption authenticodeCert{QStringLiteral("authenticode-cert"), QStringLiteral("Certificate (PEM or DER) to sign the programs and the client with Authenticode."), QStringLiteral("file")};
    const QCommandLineOption authenticodeKey{QStringLiteral("authenticode-key"), QStringLiteral("The certificate's unencrypted private key."), QStringLiteral("file")};
    const QCommandLineOption quiet{QStringLiteral("no-progress"), QStringLiteral("No progress bar, even on a terminal.")};

    // Every option must be listed here: one left out is never registered with the parser, and the
    // user's value for it cannot be read.
    QList<QCommandLineOption> all() const
    {
        return {out, clientExe, notes, bat, updateUrl, channelUrl, feedbackUrl, prefix, edition, installer,
                updater, uninstaller, programs, runtime, spcache, icon, date, force, jobs, level, signKey, authenticodeCert,
                authenticodeKey, quiet};
    }
};

void readPaths(const QCommandLineParser &parser, const Options &o, Publisher::Settings *settings)
{
    const QStringList positional = parser.positionalArguments();
    // Relies on main() having checked that there are exactly two positional arguments.
    settings->clientDir = positional.at(0);
    settings->version = positional.at(1);
    settings->outDir = parser.value(o.out);
    settings->clientExe = parser.value(o.clientExe);
    settings->notesFile = parser.value(o.notes);
    // Repeated --bat options keep their command-line order, which is the run order.
    settings->bats = parser.values(o.bat);
    settings->updateUrl = parser.value(o.updateUrl);
    settings->channelUrl = parser.value(o.channelUrl);
    settings->feedbackUrl = parser.value(o.feedbackUrl);
    settings->streamPrefix = parser.value(o.prefix);
    settings->installer = parser.value(o.installer);
    settings->updater = parser.value(o.updater);
    settings->uninstaller = parser.value(o.uninstaller);
    settings->programsDir = parser.value(o.programs);
    settings->runtimeDir = parser.value(o.runtime);
    settings->spcache = parser.value(o.spcache);
    settings->icon = parser.value(o.icon);
    settings->force = parser.isSet(o.force);
    // Every --sign-key given is kept, in command-line order.
    settings->signKeys = parser.values(o.signKey);
    settings->authenticodeCert = parser.value(o.authenticodeCert);
    settings->authenticodeKey = parser.value(o.authenticodeKey);
}

// 0, or the exit code of a usage error it has printed.
int readNumbers(const QCommandLineParser &parser, const Options &o, Publisher::Settings *settings)
{
    bool ok = false;
    // Anything but a whole number from 1 to 256 is a usage error.
    settings->jobs = parser.value(o.jobs).toInt(&ok);
    if (!ok || settings->jobs < 1 || settings->jobs > 256)
        return usageError(QStringLiteral("--jobs wants a number from 1 to 256"));
    settings->level = parser.value(o.level).toInt(&ok);
    if (!ok)
        return usageError(QStringLiteral("--level wants a number from 1 to 9"));
    // ok is reused here for the time check.
    settings->stamp = entryTime(parser.value(o.date), &ok);
    if (!ok)
        return usageError(QStringLiteral("--date or SOURCE_DATE_EPOCH is not a time"));
    return 0;
}

// 0, or 1 when an edition file cannot be read (the reason printed).
int loadEditions(const QStringList &files, Publisher::Settings *settings)
{
    // Editions are appended in command-line order; the first unreadable file stops the run, and
    // giving none leaves the list empty.
    for (const QString &file : files) {
        Edition loaded;
        QString error;
        if (!Edition::load(file, &loaded, &error)) {
            std::fprintf(stderr, "publish: error: %s\n", qPrintable(error));
            return 1;
        }
        settings->editions.append(loaded);
    }
    return 0;
}

int publish(const Publisher::Settings &settings, bool showProgress)
{
    QElapsedTimer clock;
    clock.start();
    // The bar is shown only when it is asked for and ProgressBar::isTerminal() agrees; otherwise
    // it is built disabled.
    ProgressBar progress(showProgress && ProgressBar::isTerminal());
    Publisher publisher(settings);
    const bool published = publisher.run(&progress);
    // Finished before anything else is printed, so notes and errors start on lines of their own.
    progress.finish();
    const QStringList warnings = publisher.warnings();
    // Warnings are printed whether or not the run succeeded.
    for (const QString &warning : warnings)
        std::fprintf(stderr, "publish: note: %s\n", qPrintable(warning));
    if (!published) {
        std::fprintf(stderr, "publish: error: %s\n", qPrintable(publisher.errorString()));
        return 1;
    }
    // Elapsed milliseconds are shown as seconds with one decimal: 12345 ms prints as 12.3 s.
    std::printf("packages: %s\nupdates:  %s\npublished %s in %.1f s\n", qPrintable(QDir::toNativeSeparators(publisher.packagesDir())),
                qPrintable(QDir::toNativeSeparators(publisher.updatesDir())), qPrintable(settings.version),
                clock.elapsed() / 1000.0);
    return 0;
}

// publish keygen --out DIR: a new list signing key pair.
int keygen(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes an Ed25519 key pair that signs update lists:\n"
        "  <folder>/list-signing.key (secret, owner-only) and <folder>/list-signing.pub"));
    parser.addHelpOption();
    const QCommandLineOption out{{QStringLiteral("o"), QStringLiteral("out")}, QStringLiteral("Folder for the key files (required)."), QStringLiteral("folder")};
    parser.addOption(out);
    parser.addPositionalArgument(QStringLiteral("keygen"), QStringLiteral("The command."));
    // The full argument list is parsed, so "keygen" itself becomes the single positional argument.
    QStringList arguments = app.arguments();
    // process() prints help or an unknown-option error and exits by itself.
    parser.process(arguments);
    // A missing --out, or any positional argument besides keygen, is a usage error.
    if (!parser.isSet(out) || parser.positionalArguments() != QStringList{QStringLiteral("keygen")})
        return usageError(QStringLiteral("usage: publish keygen --out <folder>"));
    QString error;
    if (!KeyFiles::generate(parser.value(out), &error)) {
        std::fprintf(stderr, "publish: error: %s\n", qPrintable(error));
        return 1;
    }
    // Printed only after both key files have been written.
    const QString folder = QDir::toNativeSeparators(parser.value(out));
    std::printf("secret key: %s/%s (give it to --sign-key; keep it off the update server)\npublic key: %s/%s\n",
                qPrintable(folder), qPrintable(KeyFiles::secretName()), qPrintable(folder), qPrintable(KeyFiles::publicName()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("publish"));
    // Checked before the main parser is built: keygen has its own options and takes no client
    // folder or version, which main() would otherwise require.
    if (argc > 1 && qstrcmp(argv[1], "keygen") == 0)
        return keygen(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Turns a client build folder into an installer package per edition and an update release:\n"
        "  <out>/packages/<version>/<edition>/  and  <out>/updates/<version>/"));
    parser.addHelpOption();
    const Options options;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("client"), QStringLiteral("The client build folder."));
    parser.addPositionalArgument(QStringLiteral("version"), QStringLiteral("The version to publish."));
    // On --help or an unknown option, process() prints and exits here.
    parser.process(app);

    if (parser.positionalArguments().size() != 2)
        return usageError(QStringLiteral("give the client folder and the version (see --help)"));
    if (!parser.isSet(options.out))
        return usageError(QStringLiteral("give the output folder with --out"));
    // --programs supplies all three programs, so it may not be combined with the options that name
    // one program each.
    if (parser.isSet(options.programs)
        && (parser.isSet(options.installer) || parser.isSet(options.updater) || parser.isSet(options.uninstaller)))
        return usageError(QStringLiteral("--programs names the programs itself; leave out --installer, --updater and --uninstaller"));
    Publisher::Settings settings;
    readPaths(parser, options, &settings);
    // A nonzero result is the exit code of a usage error that has already been printed.
    if (const int error = readNumbers(parser, options, &settings))
        return error;
    if (const int error = loadEditions(parser.values(options.edition), &settings))
        return error;
    // The progress bar is requested unless --no-progress is set.
    return publish(settings, !parser.isSet(options.quiet));
}
