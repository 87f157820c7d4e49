/*
 * Builds one versioned release from a client folder and three programs.
 * packages/<version>/<edition>/ holds the installer and files.zip, and updates/<version>/ holds
 * what the updater fetches: files, batch files and lists. run() first runs every check in a fixed
 * order. Several checks fill members that build() reads later: program files, service.ini bytes,
 * signing keys and runtime libraries. build() writes into hidden ".partial" folders beside the
 * targets and signs programs into a ".work" folder. swapIn() then moves earlier outputs aside and
 * the new ones into place, and run() removes the leftovers whatever the outcome.
 */
#include "publisher.h"

#include "archivebuilder.h"
#include "authenticode.h"
#include "clienttree.h"
#include "gzipfile.h"
#include "keyfiles.h"
#include "listsignature.h"
#include "namerules.h"
#include "outputfs.h"
#include "programfolders.h"
#include "progressbar.h"
#include "updatelist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QUrl>

#include <algorithm>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Removes a folder this run made, or a link standing where one was; a link is
// removed itself, never followed.
void removeTree(const QString &path)
{
    // A path that does not exist matches no branch and is left alone.
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    QFile file(path);
    // Truncate replaces earlier contents. The flush is checked so that a write error still held in
    // the buffer is reported here rather than lost when the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(path), file.errorString());
        return false;
    }
    return true;
}

bool copyFile(const QString &from, const QString &to, QString *error)
{
    // QFile::copy refuses an existing target, so it is removed first. Removing a hard-linked name
    // leaves the other package's file, which shares its bytes, untouched.
    QFile::remove(to);
    QFile source(from);
    if (!source.copy(to)) {
        *error = QStringLiteral("cannot copy %1 to %2: %3").arg(native(from), native(to), source.errorString());
        return false;
    }
    return true;
}

bool isHttpUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

} // namespace

Publisher::Publisher(const Settings &settings)
    : m_settings(settings)
{
}

// Not "update": the updater downloads batch files into the version folder's
// folder "update", which a file of that name would block.
QString Publisher::updaterEntry()
{
    return QStringLiteral("update.exe");
}

QString Publisher::uninstallerEntry()
{
    return QStringLiteral("uninstall.exe");
}

QString Publisher::serviceEntry()
{
    return QStringLiteral("service.ini");
}

QStringList Publisher::runtimeLibraries()
{
    // Fixed names. findRuntime looks for each one in the runtime folder or, failing that, in the
    // client folder.
    return {QStringLiteral("Qt5Widgets.dll"), QStringLiteral("Qt5Gui.dll"),   QStringLiteral("Qt5Core.dll"),
            QStringLiteral("msvcr100.dll"),   QStringLiteral("msvcp100.dll"), QStringLiteral("icuuc52.dll"),
            QStringLiteral("icuin52.dll"),    QStringLiteral("icudt52.dll")};
}

QString Publisher::packagesDir() const
{
    // Both output folders end in the version, which checkBasics has already limited to a safe
    // folder name.
    return m_settings.outDir + QStringLiteral("/packages/") + m_settings.version;
}

QString Publisher::updatesDir() const
{
    return m_settings.outDir + QStringLiteral("/updates/") + m_settings.version;
}

bool Publisher::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool Publisher::run(ProgressBar *progress)
{
    // Cleared so that a second run on the same Publisher reports only its own messages.
    m_error.clear();
    m_warnings.clear();
    if (!check())
        return false;

    // For the target "out/packages/1.2", the partial folder is "out/packages/.1.2.partial" and the
    // aside folder is "out/packages/.1.2.old". Both sit in the same parent, so the renames stay
    // within one file system.
    auto swapFor = [this](const QString &target) {
        const QFileInfo info(target);
        const QString hidden = info.absolutePath() + QStringLiteral("/.");
        return Swap{hidden + m_settings.version + QStringLiteral(".partial"), target,
                    hidden + info.fileName() + QStringLiteral(".old"), false};
    };
    // Order matters: swapIn moves and rolls back by index, packages first.
    const QList<Swap> swaps{swapFor(packagesDir()), swapFor(updatesDir())};
    // Signed copies of the programs; never served, removed at the end.
    const QString work = QFileInfo(packagesDir()).absolutePath() + QStringLiteral("/.") + m_settings.version
                         + QStringLiteral(".work");
    // What a killed run of the same version left behind.
    for (const Swap &swap : swaps)
        removeTree(swap.partial);
    removeTree(work);
    // swapIn runs only after a complete build. After it succeeds the partial paths no longer
    // exist, so the removal below does nothing. After any failure they hold the unfinished or
    // rolled-back output and are deleted.
    const bool built = build(swaps.at(0).partial, swaps.at(1).partial, work, progress) && swapIn(swaps);
    for (const Swap &swap : swaps)
        removeTree(swap.partial);
    removeTree(work);
    return built;
}

bool Publisher::check()
{
    // Order matters. checkPrograms fills m_installerFiles, which findRuntime compares against.
    // checkUrls appends the trailing slashes and checkSigning loads the keys, both before
    // makeServiceFile writes URLs and public keys into service.ini.
    return checkBasics() && checkPrograms() && checkEditions() && readNotes() && checkBats() && checkUrls()
           && checkSigning() && makeServiceFile() && findRuntime() && checkTargets();
}

bool Publisher::checkBasics()
{
    Settings &s = m_settings;
    if (!NameRules::isVersion(s.version))
        return fail(QStringLiteral("version \"%1\" is not usable: letters, digits, \".\", \"-\" and \"_\" only, "
                                   "starting with a letter or digit")
                        .arg(s.version));
    if (s.outDir.isEmpty())
        return fail(QStringLiteral("no output folder"));
    // Made absolute and clean so the prefix test below is meaningful. With client "/src/client",
    // the output "/src/client/out" is refused, while "/src/client2" passes thanks to the added
    // "/".
    s.outDir = QDir::cleanPath(QFileInfo(s.outDir).absoluteFilePath());
    // The next run would publish the release inside the client.
    const QString client = QDir::cleanPath(QFileInfo(s.clientDir).absoluteFilePath());
    if (s.outDir == client || s.outDir.startsWith(client + QLatin1Char('/')))
        return fail(QStringLiteral("%1: the output folder lies inside the client folder").arg(native(s.outDir)));
    if (s.level < 1 || s.level > 9)
        return fail(QStringLiteral("compression level %1 is not between 1 and 9").arg(s.level));
    // This is the range a ZIP entry's DOS date can hold: years from 1980 to 1980+127.
    if (!s.stamp.isValid() || s.stamp.date().year() < 1980 || s.stamp.date().year() > 2107)
        return fail(QStringLiteral("the entry time must lie between 1980 and 2107"));
    return true;
}

bool Publisher::checkPrograms()
{
    Settings &s = m_settings;
    // Without a programs folder, the three paths from the settings are checked exactly as given.
    if (!s.programsDir.isEmpty() && !takePrograms())
        return false;
    const struct
    {
        const char *what;
        // A reference, so the check sees the paths that takePrograms has just set.
        const QString &path;
    } programs[] = {{"installer", s.installer}, {"updater", s.updater}, {"uninstaller", s.uninstaller}};
    for (const auto &program : programs) {
        const QFileInfo info(program.path);
        if (!info.isFile() || !info.isReadable())
            return fail(QStringLiteral("%1: the %2 is missing").arg(native(program.path), QLatin1String(program.what)));
    }
    return true;
}

// The programs and what they load, from a Windows deploy folder.
bool Publisher::takePrograms()
{
    Settings &s = m_settings;
    ProgramFolders folders;
    if (!folders.scan(s.programsDir))
        return fail(folders.errorString());
    s.installer = folders.installer();
    s.updater = folders.updater();
    s.uninstaller = folders.uninstaller();
    m_installerFiles = folders.installerFiles();
    m_programFiles = folders.releaseFiles();
    // The package's own files stand beside the installer's.
    const QStringList own{QStringLiteral("files.zip"), QStringLiteral("version"), QStringLiteral("ZV.ini"),
                          serviceEntry(), QStringLiteral("ZV.ico"), QStringLiteral("SPCache")};
    for (const ArchiveEntry &entry : qAsConst(m_installerFiles)) {
        if (own.contains(entry.name, Qt::CaseInsensitive))
            return fail(QStringLiteral("%1: the package has its own %2; remove this one").arg(native(entry.source), entry.name));
    }
    return true;
}

bool Publisher::checkEditions()
{
    Settings &s = m_settings;
    // A default edition keeps build's editions.first() valid.
    if (s.editions.isEmpty())
        s.editions.append(Edition());
    QSet<QString> folders;
    int quorrin = 0;
    for (Edition &edition : s.editions) {
        const QString problem = edition.problem();
        if (!problem.isEmpty())
            return fail(QStringLiteral("edition %1: %2").arg(edition.folder, problem));
        // Folders differing only in case would be one folder on Windows.
        if (folders.contains(edition.folder.toCaseFolded()))
            return fail(QStringLiteral("two editions use the package folder %1").arg(edition.folder));
        folders.insert(edition.folder.toCaseFolded());
        quorrin += edition.isQuorrin() ? 1 : 0;
        // An edition without an icon takes the global one. A partner edition (third set) must end
        // up with one.
        if (edition.icon.isEmpty())
            edition.icon = s.icon;
        if (edition.icon.isEmpty() && !edition.third.isEmpty())
            return fail(QStringLiteral("edition %1: a partner edition needs its icon (ZV.ico): give --icon or "
                                       "\"package/icon\" in its file")
                            .arg(edition.folder));
        if (!edition.icon.isEmpty() && !QFileInfo(edition.icon).isFile())
            return fail(QStringLiteral("edition %1: %2: the icon is missing").arg(edition.folder, native(edition.icon)));
    }
    if (quorrin > 1)
        return fail(QStringLiteral("more than one edition is \"Quorrin\", and they would share one client=qrn list"));
    // The warning appears only when there is no global icon and some edition has none of its own
    // either.
    if (s.icon.isEmpty() && std::any_of(s.editions.cbegin(), s.editions.cend(), [](const Edition &e) { return e.icon.isEmpty(); }))
        m_warnings << QStringLiteral("no ZV.ico: the standard edition's package carries no icon");
    return true;
}

bool Publisher::readNotes()
{
    const QString &notes = m_settings.notesFile;
    if (notes.isEmpty())
        return true;
    QFile file(notes);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: cannot read the notes: %2").arg(native(notes), file.errorString()));
    const QByteArray bytes = file.readAll();
    QTextCodec::ConverterState state;
    // The converter state counts invalid UTF-8 sequences, which a plain decode would replace
    // silently.
    m_notes = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return fail(QStringLiteral("%1: the notes are not UTF-8").arg(native(notes)));
    // Every U+FEFF is removed, not only a leading byte-order mark.
    m_notes.remove(QChar(0xFEFF));
    for (const QChar c : qAsConst(m_notes)) {
        // XML 1.0 allows only tab, line feed and carriage return below U+0020.
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\t'))
            return fail(QStringLiteral("%1: the notes hold a control character, which the list's XML cannot carry")
                            .arg(native(notes)));
    }
    return true;
}

bool Publisher::checkBats()
{
    QSet<QString> batNames;
    QSet<QString> names;
    for (const QString &bat : qAsConst(m_settings.bats)) {
        const QFileInfo info(bat);
        // Only the file name is checked, since the copy in bats/ keeps just that name.
        const QString problem = NameRules::problem(info.fileName());
        if (!problem.isEmpty())
            return fail(QStringLiteral("%1: the batch file's name %2").arg(native(bat), problem));
        // Links are refused even when they point at a readable file.
        if (!info.isFile() || info.isSymLink() || !info.isReadable())
            return fail(QStringLiteral("%1: the batch file is missing or unreadable").arg(native(bat)));
        // "A.bat" and "a.BAT" would land on one file in bats/ on Windows.
        if (batNames.contains(info.fileName().toCaseFolded()))
            return fail(QStringLiteral("%1: two batch files are named %2").arg(native(bat), info.fileName()));
        batNames.insert(info.fileName().toCaseFolded());
        // The exact spelling is kept for checkGzipNames, which compares names as written.
        names.insert(info.fileName());
    }
    return checkGzipNames(names, QStringLiteral("the batch files are"));
}

bool Publisher::checkUrls()
{
    Settings &s = m_settings;
    const struct
    {
        const char *option;
        QString &url;
    } urls[] = {{"--update-url", s.updateUrl},
                {"--channel-url", s.channelUrl},
                {"--feedback-url", s.feedbackUrl},
                {"--prefix", s.streamPrefix}};
    for (const auto &url : urls) {
        // An empty URL means the option was not given and is skipped.
        if (!url.url.isEmpty() && !isHttpUrl(url.url))
            return fail(QStringLiteral("%1 \"%2\" is not an http or https address").arg(QLatin1String(url.option), url.url));
    }
    // The updater appends the request's name to both.
    for (QString *base : {&s.updateUrl, &s.streamPrefix}) {
        if (!base->isEmpty() && !base->endsWith(QLatin1Char('/')))
            base->append(QLatin1Char('/'));
    }
    return true;
}

// service.ini as QSettings writes it, which is how the programs read it.
bool Publisher::makeServiceFile()
{
    const Settings &s = m_settings;
    // The temporary folder goes when it leaves scope, so the file's bytes are read into m_service
    // before then.
    QTemporaryDir temporary;
    if (!temporary.isValid())
        return fail(QStringLiteral("cannot make a temporary folder: %1").arg(temporary.errorString()));
    const QString path = temporary.filePath(serviceEntry());
    {
        QSettings service(path, QSettings::IniFormat);
        if (!s.updateUrl.isEmpty())
            service.setValue(QStringLiteral("server/update"), s.updateUrl);
        if (!s.channelUrl.isEmpty())
            service.setValue(QStringLiteral("server/channel"), s.channelUrl);
        if (!s.feedbackUrl.isEmpty())
            service.setValue(QStringLiteral("server/bs"), s.feedbackUrl);
        // An installed updater then checks every list against the keys that sign it.
        const QStringList names{QStringLiteral("server/listkey"), QStringLiteral("server/listkey2")};
        // checkSigning has already refused a third key, so each key gets one of the two names.
        for (int i = 0; i < m_signKeys.size() && i < names.size(); ++i)
            service.setValue(names.at(i), QString::fromLatin1(ListSignature::encodeKey(ListSignature::publicKeyOf(m_signKeys.at(i))).trimmed()));
    }
    QFile file(path);
    // When the file cannot be opened, m_service stays empty and each package gets an empty
    // service.ini.
    m_service = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (s.updateUrl.isEmpty() && s.channelUrl.isEmpty() && s.feedbackUrl.isEmpty())
        m_warnings << QStringLiteral("service.ini names no server: the programs use their built-in addresses");
    return true;
}

bool Publisher::findRuntime()
{
    const Settings &s = m_settings;
    m_runtime.clear();
    QStringList absent;
    // Without a runtime folder, the libraries are looked for in the client folder.
    const QString runtimeDir = s.runtimeDir.isEmpty() ? s.clientDir : s.runtimeDir;
    for (const QString &library : runtimeLibraries()) {
        const QString path = runtimeDir + QLatin1Char('/') + library;
        if (QFileInfo(path).isFile())
            m_runtime << path;
        else
            absent << library;
    }
    // A runtime library and an installer file of one name would both be written to folder/name in
    // each package.
    for (const ArchiveEntry &entry : qAsConst(m_installerFiles)) {
        const auto clash = std::find_if(m_runtime.cbegin(), m_runtime.cend(), [&](const QString &library) {
            return QFileInfo(library).fileName().compare(entry.name, Qt::CaseInsensitive) == 0;
        });
        if (clash != m_runtime.cend())
            return fail(QStringLiteral("%1: the runtime library would take the place of the installer's %2 in the package")
                            .arg(native(*clash), native(entry.source)));
    }
    // Missing libraries are an error only in a runtime folder that was given explicitly. Looked
    // for in the client folder, they earn a warning.
    if (!absent.isEmpty() && !s.runtimeDir.isEmpty())
        return fail(QStringLiteral("%1: the runtime libraries %2 are missing").arg(native(s.runtimeDir), absent.join(QStringLiteral(", "))));
    if (!absent.isEmpty())
        m_warnings << QStringLiteral("the packages carry no %1").arg(absent.join(QStringLiteral(", ")));
    if (!s.spcache.isEmpty() && !QFileInfo(s.spcache).isFile())
        return fail(QStringLiteral("%1: SPCache is missing").arg(native(s.spcache)));
    if (s.spcache.isEmpty())
        m_warnings << QStringLiteral("the packages carry no SPCache");
    return true;
}

bool Publisher::checkSigning()
{
    const Settings &s = m_settings;
    m_signKeys.clear();
    for (const QString &file : s.signKeys) {
        QByteArray key;
        // readSecret writes its own message into m_error, so no fail() is needed.
        if (!KeyFiles::readSecret(file, &key, &m_error))
            return false;
        m_signKeys << key;
        // Loose permissions earn only a warning; the key is still used.
        if (QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther))
            m_warnings << QStringLiteral("%1: the signing key is readable by others than its owner").arg(native(file));
    }
    // The updater reads two keys; a list signed only by a third would never verify.
    if (m_signKeys.size() > 2)
        return fail(QStringLiteral("at most two --sign-key: the updater checks \"server/listkey\" and \"server/listkey2\""));
    // The certificate and key must be given together or not at all.
    if (s.authenticodeCert.isEmpty() != s.authenticodeKey.isEmpty())
        return fail(QStringLiteral("Authenticode signing needs both --authenticode-cert and --authenticode-key"));
    for (const QString &file : {s.authenticodeCert, s.authenticodeKey}) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable())
            return fail(QStringLiteral("%1: cannot read the Authenticode certificate or key").arg(native(file)));
    }
    if (!s.authenticodeCert.isEmpty() && Authenticode::tool().isEmpty())
        return fail(QStringLiteral("Authenticode signing needs osslsigncode, which is not installed (Debian: osslsigncode)"));
    return true;
}

bool Publisher::checkTargets()
{
    for (const QString &target : {packagesDir(), updatesDir()}) {
        const QFileInfo info(target);
        // exists() follows links, so a dangling link reports false. isSymLink catches it too.
        if ((info.exists() || info.isSymLink()) && !m_settings.force)
            return fail(QStringLiteral("%1 exists; give --force to replace it").arg(native(target)));
    }
    return true;
}

// The archive's entries: the client's files and what publish adds, in byte order
// of their names, each name one that Windows and the server keep apart.
bool Publisher::collectEntries(QList<ArchiveEntry> *entries)
{
    const Settings &s = m_settings;
    // These are the top-level names publish adds itself, plus the first component of each program
    // file, for example "platforms" for "platforms/qwindows.dll". They are handed to the client
    // scan.
    QStringList reserved{updaterEntry(), uninstallerEntry(), serviceEntry()};
    for (const ArchiveEntry &entry : qAsConst(m_programFiles))
        reserved << entry.name.section(QLatin1Char('/'), 0, 0);
    ClientTree tree;
    if (!tree.scan(s.clientDir, s.clientExe, reserved))
        return fail(tree.errorString());
    *entries = tree.entries() + m_programFiles;
    for (const ArchiveEntry &entry : qAsConst(*entries)) {
        // Only a top-level name matches; "data/update" does not.
        if (entry.name.compare(QLatin1String("update"), Qt::CaseInsensitive) == 0)
            return fail(QStringLiteral("%1: a file named %2 at the top would keep the updater from storing batch files "
                                       "in the folder \"update\"")
                            .arg(native(entry.source), entry.name));
    }
    // The programs are read from their paths, while service.ini comes from the bytes in m_service.
    entries->append({updaterEntry(), s.updater, {}, QFileInfo(s.updater).size(), true});
    entries->append({uninstallerEntry(), s.uninstaller, {}, QFileInfo(s.uninstaller).size(), true});
    entries->append({serviceEntry(), {}, m_service, m_service.size(), false});
    // Byte order of the UTF-8 names: the same on every machine and locale.
    std::sort(entries->begin(), entries->end(),
              [](const ArchiveEntry &a, const ArchiveEntry &b) { return a.name.toUtf8() < b.name.toUtf8(); });
    // Windows folds case, also between the client's files and those publish adds.
    QHash<QString, QString> folded;
    QSet<QString> names;
    // An exact duplicate fails as well. The hash keeps the first spelling for the message.
    for (const ArchiveEntry &entry : qAsConst(*entries)) {
        const QString key = entry.name.toCaseFolded();
        if (folded.contains(key))
            return fail(QStringLiteral("files.zip would hold %1 and %2, which Windows takes for one file")
                            .arg(folded.value(key), entry.name));
        folded.insert(key, entry.name);
        names.insert(entry.name);
    }
    return checkGzipNames(names, QStringLiteral("the client holds"));
}

// The server sends "<name>.gz", where there is one, in place of <name>: a file of
// that name of one's own would reach the updater as the other file's bytes.
bool Publisher::checkGzipNames(const QSet<QString> &names, const QString &holder)
{
    for (const QString &name : names) {
        // For names "a.txt" and "a.txt.gz", chopped(3) gives "a.txt", which is present, so the
        // check fails.
        if (name.endsWith(QLatin1String(".gz")) && names.contains(name.chopped(3)))
            return fail(QStringLiteral("%1 %2 and %3: the update server would send %3 as the compressed form of %2")
                            .arg(holder, name.chopped(3), name));
    }
    return true;
}

// Signed copies of the programs and the client in the work folder take the
// place of the inputs, so the hashes, the archive and the release all name the
// signed bytes. The build folder is only read.
bool Publisher::signPrograms(const QString &work, QList<ArchiveEntry> *entries)
{
    Settings &s = m_settings;
    // Without a certificate the inputs are used as they are, and the work folder is never made.
    if (s.authenticodeCert.isEmpty())
        return true;
    QString why;
    if (!OutputFs::makeFolders(work, &why))
        return fail(QStringLiteral("cannot create the work folder: %1").arg(why));
    Authenticode signer(s.authenticodeCert, s.authenticodeKey, s.stamp);
    // Replaces *path by its signed copy.
    auto signInPlaceOf = [&](QString *path, const QString &name) {
        const QString copy = work + QLatin1Char('/') + name;
        if (!signer.sign(*path, copy))
            return fail(signer.errorString());
        *path = copy;
        return true;
    };
    for (ArchiveEntry &entry : *entries) {
        // Only the shipped client, update.exe and uninstall.exe are signed among the entries. The
        // installer is signed on its own below.
        const bool program = entry.name == ClientTree::shippedClient() || entry.name == updaterEntry()
                             || entry.name == uninstallerEntry();
        if (program && !signInPlaceOf(&entry.source, entry.name))
            return false;
        if (program)
            entry.size = QFileInfo(entry.source).size();
    }
    // s.installer now points into the work folder, so writePackage links or copies the signed
    // installer.
    return signInPlaceOf(&s.installer, QStringLiteral("install"));
}

bool Publisher::build(const QString &packages, const QString &updates, const QString &work, ProgressBar *progress)
{
    const Settings &s = m_settings;
    QList<ArchiveEntry> entries;
    // Entries must be collected before signing, because signing replaces the sources of the
    // entries found.
    if (!collectEntries(&entries) || !signPrograms(work, &entries))
        return false;

    // The first edition's folder holds the real files.zip; later editions link to it.
    const QString firstPackage = packages + QLatin1Char('/') + s.editions.first().folder;
    QString why;
    if (!OutputFs::makeFolders(firstPackage, &why) || !OutputFs::makeFolders(updates + QStringLiteral("/files"), &why)
        || !OutputFs::makeFolders(updates + QStringLiteral("/bats"), &why))
        return fail(QStringLiteral("cannot create the output folders: %1").arg(why));

    ArchiveBuilder::Options options;
    options.jobs = s.jobs;
    options.level = s.level;
    options.stamp = s.stamp;
    options.copyRoot = updates + QStringLiteral("/files");
    options.gzipCopies = true;
    ArchiveBuilder archive(entries, options);
    const QString zip = firstPackage + QStringLiteral("/files.zip");
    if (!archive.build(zip, progress))
        return fail(archive.errorString());

    UpdateList list;
    list.version = s.version;
    list.notes = m_notes;
    list.prefix = s.streamPrefix;
    // hashes.at(i) is paired with entries.at(i). Folder entries take an index but get no line in
    // the list.
    const QList<QByteArray> hashes = archive.hashes();
    for (int i = 0; i < entries.size(); ++i) {
        const ArchiveEntry &entry = entries.at(i);
        if (!entry.isFolder())
            list.files.append({UpdateList::pathOf(entry.name), UpdateList::nameOf(entry.name), hashes.at(i), entry.size});
    }
    // writeBats fills list.bats before list.toXml() runs, because the right side of || is
    // evaluated only after the left.
    if (!writeBats(updates, &list.bats) || !writeLists(updates, list.toXml()))
        return false;
    for (const Edition &edition : s.editions) {
        if (!writePackage(edition, packages + QLatin1Char('/') + edition.folder, zip))
            return false;
    }
    return true;
}

bool Publisher::writeBats(const QString &updates, QStringList *names)
{
    for (const QString &bat : qAsConst(m_settings.bats)) {
        const QString name = QFileInfo(bat).fileName();
        const QString copy = updates + QStringLiteral("/bats/") + name;
        QFile file(bat);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1: cannot read the batch file: %2").arg(native(bat), file.errorString()));
        const QByteArray bytes = file.readAll();
        // Each batch file is copied with a .gz beside it. Both helpers write their own message
        // into m_error.
        if (!writeFile(copy, bytes, &m_error) || !GzipFile::writeBeside(copy, bytes, m_settings.level, &m_error))
            return false;
        *names << name;
    }
    return true;
}

// Each list with its .gz where that pays and, with signing keys, its signature:
// one line per key, over the list's bytes and this version.
bool Publisher::writeLists(const QString &updates, const QByteArray &xml)
{
    QStringList names{QStringLiteral("list.xml")};
    // The Quorrin edition asks for a list of its own; today it lists the same files.
    const QList<Edition> &editions = m_settings.editions;
    // list-qrn.xml is written only when some edition is Quorrin.
    if (std::any_of(editions.cbegin(), editions.cend(), [](const Edition &e) { return e.isQuorrin(); }))
        names << QStringLiteral("list-qrn.xml");
    QByteArray signature;
    for (const QByteArray &key : qAsConst(m_signKeys)) {
        // Each key signs the XML together with the version. With two keys, the .sig file holds two
        // lines.
        const QByteArray line = ListSignature::sign(xml, m_settings.version, key);
        if (line.isEmpty())
            return fail(QStringLiteral("libsodium cannot sign the list"));
        signature += line;
    }
    for (const QString &name : qAsConst(names)) {
        const QString path = updates + QLatin1Char('/') + name;
        if (!writeFile(path, xml, &m_error) || !GzipFile::writeBeside(path, xml, m_settings.level, &m_error))
            return false;
        // Without keys, no .sig file is written.
        if (!signature.isEmpty() && !writeFile(path + QStringLiteral(".sig"), signature, &m_error))
            return false;
    }
    return true;
}

bool Publisher::writePackage(const Edition &edition, const QString &folder, const QString &zip)
{
    const Settings &s = m_settings;
    QString why;
    if (!OutputFs::makeFolders(folder, &why))
        return fail(QStringLiteral("cannot create the package folder: %1").arg(why));
    // Every edition ships the same archive, installer and libraries: later ones
    // link to what the first package holds rather than write it again.
    const QString first = folder + QStringLiteral("/files.zip") != zip ? QFileInfo(zip).path() : QString();
    if (!first.isEmpty() && !linkOrCopy(zip, first, folder, QStringLiteral("files.zip")))
        return false;
    // A Windows installer starts by its name: install.exe.
    const QString installerName = s.programsDir.isEmpty() ? QStringLiteral("install") : QStringLiteral("install.exe");
    const QString installer = folder + QLatin1Char('/') + installerName;
    if (!linkOrCopy(s.installer, first, folder, installerName) || !writeInstallerFiles(folder, first))
        return false;
    // Owner rwx, group and others r-x. The result is not checked.
    QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (!writeFile(folder + QStringLiteral("/version"), s.version.toUtf8() + '\n', &m_error)
        || !writeFile(folder + QLatin1Char('/') + serviceEntry(), m_service, &m_error))
        return false;
    if (!edition.writeProfile(folder + QStringLiteral("/ZV.ini")))
        return fail(QStringLiteral("%1: cannot write the profile").arg(native(folder + QStringLiteral("/ZV.ini"))));
    // The icon can differ between editions, so it is copied rather than linked.
    if (!edition.icon.isEmpty() && !copyFile(edition.icon, folder + QStringLiteral("/ZV.ico"), &m_error))
        return false;
    if (!s.spcache.isEmpty() && !copyFile(s.spcache, folder + QStringLiteral("/SPCache"), &m_error))
        return false;
    for (const QString &library : qAsConst(m_runtime)) {
        if (!linkOrCopy(library, first, folder, QFileInfo(library).fileName()))
            return false;
    }
    return true;
}

// The DLLs and plug-in folders install.exe loads, laid out as in its deploy folder.
bool Publisher::writeInstallerFiles(const QString &folder, const QString &first)
{
    // Folder entries are made in place; files are linked to the first package or copied.
    for (const ArchiveEntry &entry : qAsConst(m_installerFiles)) {
        const QString target = folder + QLatin1Char('/') + entry.name;
        QString why;
        if (entry.isFolder() && !OutputFs::makeFolders(target, &why))
            return fail(QStringLiteral("cannot create the package folder: %1").arg(why));
        if (!entry.isFolder() && !linkOrCopy(entry.source, first, folder, entry.name))
            return false;
    }
    return true;
}

// folder/name as a hard link to first/name when there is a first package (never
// to the build's own files, which may change), else a copy of source.
bool Publisher::linkOrCopy(const QString &source, const QString &first, const QString &folder, const QString &name)
{
    const QString target = folder + QLatin1Char('/') + name;
    // The link names the first package's copy, which writePackage has already written under the
    // same name. When there is no first package, or the file system has no hard links, source is
    // copied instead.
    return (!first.isEmpty() && OutputFs::hardLink(first + QLatin1Char('/') + name, target))
           || copyFile(source, target, &m_error);
}

// Both earlier outputs go aside before either new one moves in, so that a failure
// at any step can put every earlier output back.
bool Publisher::swapIn(QList<Swap> swaps)
{
    QString why;
    // rollBack moves the new outputs 0..movedIn-1 back to their partial paths, where run() deletes
    // them. It then returns the earlier outputs among 0..movedAside-1 that were actually moved
    // aside. Its own rename errors land in why and are not reported.
    auto rollBack = [&](int movedIn, int movedAside) {
        for (int i = 0; i < movedIn; ++i)
            OutputFs::rename(swaps.at(i).target, swaps.at(i).partial, &why);
        for (int i = 0; i < movedAside; ++i) {
            if (swaps.at(i).replacing)
                OutputFs::rename(swaps.at(i).aside, swaps.at(i).target, &why);
        }
    };
    for (int i = 0; i < swaps.size(); ++i) {
        Swap &swap = swaps[i];
        // A ".old" folder left from an earlier run would block the rename aside.
        removeTree(swap.aside);
        const QFileInfo info(swap.target);
        // Recorded per swap so rollBack restores only what was actually moved.
        swap.replacing = info.exists() || info.isSymLink();
        if (swap.replacing && !OutputFs::rename(swap.target, swap.aside, &why)) {
            const QString message = QStringLiteral("%1: cannot move the earlier output aside: %2").arg(native(swap.target), why);
            // Swap i itself was never moved, so only swaps 0..i-1 are restored.
            rollBack(0, i);
            return fail(message);
        }
    }
    for (int i = 0; i < swaps.size(); ++i) {
        if (!OutputFs::rename(swaps.at(i).partial, swaps.at(i).target, &why)) {
            const QString message = QStringLiteral("%1: cannot move the new output into place: %2").arg(native(swaps.at(i).target), why);
            // If packages moved in and updates then fails, i is 1: the new packages go back to
            // partial, and both earlier outputs return.
            rollBack(i, swaps.size());
            return fail(message);
        }
    }
    // Earlier outputs are deleted only after both new ones are in place.
    for (const Swap &swap : qAsConst(swaps))
        removeTree(swap.aside);
    return true;
}
