// publish, run as the real program on a small client: the package the installer
// reads, the update list the updater reads, byte-identical output, and each
// input it must refuse.

#include "listsignature.h"
#include "serviceconfig.h"
#include "publishfixture.h"
#include "sandbox.h"
#include "ziptool.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QDirIterator>
#include <QDomDocument>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Each slot runs the built publish program from Sandbox::binDir() against a fresh fixture client
// and checks what it leaves on disk and writes to stderr.
class tst_Publish : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void packageIsWhatTheInstallerReads();
    void updateListAndRelease();
    void reproducible();
    void refusals_data();
    void refusals();
    void unreadableFile();
    void forceReplacesTheWholeVersion();
    void forceRollsBackAFailedSwap_data();
    void forceRollsBackAFailedSwap();
    void compressedRelease();
    void keygen();
    void signedLists();
    void authenticode();
    void authenticodeRefusals_data();
    void authenticodeRefusals();
    void programsFolder();
    void programsRefusals_data();
    void programsRefusals();

private:
    QString makeDeploy() const;
    QString makeKeys(const QString &folder) const;
    bool makeCertificate(const QString &folder) const;
    static bool authenticodeVerifies(const QString &file, const QString &certificate);
    QStringList fullOptions(const QString &out) const;
    QString writeEdition(const QString &file, const QByteArray &ini) const;
    static QByteArray readFile(const QString &path);
    static QMap<QString, QByteArray> tree(const QString &root);

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<PublishFixture> fixture;
};

void tst_Publish::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // Checked before anything else, so no slot runs against a missing or non-executable publish.
    QVERIFY(QFileInfo(Sandbox::binDir() + QStringLiteral("/publish")).isExecutable());
    fixture.reset(new PublishFixture(sandbox->path(QStringLiteral("work"))));
}

void tst_Publish::cleanup()
{
    // Released in the reverse order of creation: the fixture's folders lie inside the sandbox.
    fixture.reset();
    sandbox.reset();
}

QByteArray tst_Publish::readFile(const QString &path)
{
    QFile file(path);
    // A marker rather than empty bytes, so an unreadable file never compares equal to an empty
    // one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every file below root, by relative path.
QMap<QString, QByteArray> tst_Publish::tree(const QString &root)
{
    QMap<QString, QByteArray> result;
    // Hidden files are included, so a leftover dot-file under an output folder shows up in any
    // comparison of trees.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The root and the slash after it are cut off: with root "/s/out" the file "/s/out/a/b" is
        // keyed "a/b".
        result.insert(path.mid(root.size() + 1), readFile(path));
    }
    return result;
}

QString tst_Publish::writeEdition(const QString &file, const QByteArray &ini) const
{
    // Edition files go to work/editions; callers elsewhere treat an empty returned path as a
    // failed write.
    return sandbox->writeFile(QStringLiteral("work/editions/") + file, ini);
}

// Two editions, notes, batch files in a run order that is not sorted, the
// service addresses and every package part.
QStringList tst_Publish::fullOptions(const QString &out) const
{
    // The standard edition has no [package] section, so its icon comes from --icon.
    const QString standard = writeEdition(QStringLiteral("standard.ini"),
                                          QStringLiteral("[info]\nexe=ZorvaneTK.exe\nname=佐凡渲染\nnameEN=Zorvane Render\n"
                                                         "mark=official\n").toUtf8());
    // The Quorrin edition names its own icon as ../parts/quorrin.ico, which from work/editions
    // reaches the fixture's parts folder; packageIsWhatTheInstallerReads checks its package
    // carries that icon.
    const QString quorrin = writeEdition(QStringLiteral("quorrin.ini"),
                                         QStringLiteral("[info]\nexe=QuorrinRender.exe\nname=奎林渲染\nnameEN=Quorrin Render\n"
                                                        "third=Quorrin\nmark=qrn\nlang=en_us\n[package]\nicon=../parts/quorrin.ico\n")
                                             .toUtf8());
    const QString notes = sandbox->writeFile(QStringLiteral("work/notes.html"),
                                             QStringLiteral("<p>新版本 <b>2.0</b> &amp; fixes</p>\n").toUtf8());
    // z-first.bat is given before a-second.bat, so a list that kept the given order differs from
    // one sorted by name.
    const QString late = sandbox->writeFile(QStringLiteral("work/bats/z-first.bat"), "echo first\r\n");
    const QString early = sandbox->writeFile(QStringLiteral("work/bats/a-second.bat"), "echo second\r\n");
    // The client folder and the version come last; compressedRelease inserts extra options at
    // size() - 2 and relies on this.
    return fixture->programOptions()
           + QStringList{QStringLiteral("--out"), out,
                         QStringLiteral("--edition"), standard,
                         QStringLiteral("--edition"), quorrin,
                         QStringLiteral("--icon"), fixture->part(QStringLiteral("ZV.ico")),
                         QStringLiteral("--notes"), notes,
                         QStringLiteral("--bat"), late,
                         QStringLiteral("--bat"), early,
                         QStringLiteral("--update-url"), QStringLiteral("http://127.0.0.1:8081/up"),
                         QStringLiteral("--channel-url"), QStringLiteral("http://127.0.0.1:8082"),
                         QStringLiteral("--feedback-url"), QStringLiteral("http://127.0.0.1:8083"),
                         QStringLiteral("--runtime"), fixture->part(QStringLiteral("runtime")),
                         QStringLiteral("--spcache"), fixture->part(QStringLiteral("SPCache")),
                         fixture->client(), QStringLiteral("2.0.0")};
}

void tst_Publish::packageIsWhatTheInstallerReads()
{
    const QString out = sandbox->path(QStringLiteral("out"));
    const PublishFixture::Result result = PublishFixture::run(fullOptions(out));
    QVERIFY2(result.exitCode == 0, result.err.constData());

    const QString standard = out + QStringLiteral("/packages/2.0.0/standard");
    const QString quorrin = out + QStringLiteral("/packages/2.0.0/quorrin");
    // QDir::Name without IgnoreCase sorts case-sensitively, so the names beginning with a capital
    // come before files.zip and the lower-case libraries.
    const QStringList expected = {QStringLiteral("Qt5Core.dll"),  QStringLiteral("Qt5Gui.dll"),   QStringLiteral("Qt5Widgets.dll"),
                                  QStringLiteral("SPCache"),      QStringLiteral("ZV.ico"),       QStringLiteral("ZV.ini"),
                                  QStringLiteral("files.zip"),    QStringLiteral("icudt52.dll"),  QStringLiteral("icuin52.dll"),
                                  QStringLiteral("icuuc52.dll"),  QStringLiteral("install"),      QStringLiteral("msvcp100.dll"),
                                  QStringLiteral("msvcr100.dll"), QStringLiteral("service.ini"),  QStringLiteral("version")};
    // Both editions ship the same set of files.
    for (const QString &package : {standard, quorrin})
        QCOMPARE(QDir(package).entryList(QDir::Files, QDir::SortFlags(QDir::Name)), expected);
    QVERIFY(QFileInfo(standard + QStringLiteral("/install")).isExecutable());
    QCOMPARE(readFile(standard + QStringLiteral("/version")), QByteArray("2.0.0\n"));
    QCOMPARE(readFile(quorrin + QStringLiteral("/ZV.ico")), readFile(fixture->part(QStringLiteral("quorrin.ico"))));
    QCOMPARE(readFile(standard + QStringLiteral("/ZV.ico")), readFile(fixture->part(QStringLiteral("ZV.ico"))));
    // Both editions share one archive: what differs between them lies in ZV.ini and ZV.ico.
    QCOMPARE(readFile(quorrin + QStringLiteral("/files.zip")), readFile(standard + QStringLiteral("/files.zip")));

    // ZV.ini is GB2312: the Chinese name's bytes are those of that code page.
    const QByteArray profile = readFile(quorrin + QStringLiteral("/ZV.ini"));
    // The name must appear as its GB2312 bytes and must not appear as UTF-8, so a file written in
    // UTF-8 fails here.
    QVERIFY(profile.contains(QTextCodec::codecForName("GB2312")->fromUnicode(QStringLiteral("奎林渲染"))));
    QVERIFY(!profile.contains(QStringLiteral("奎林渲染").toUtf8()));
    QSettings ini(quorrin + QStringLiteral("/ZV.ini"), QSettings::IniFormat);
    // Read back with the same code page, every value the edition gave comes out unchanged.
    ini.setIniCodec("GB2312");
    QCOMPARE(ini.value(QStringLiteral("info/exe")).toString(), QStringLiteral("QuorrinRender.exe"));
    QCOMPARE(ini.value(QStringLiteral("info/name")).toString(), QStringLiteral("奎林渲染"));
    QCOMPARE(ini.value(QStringLiteral("info/nameEN")).toString(), QStringLiteral("Quorrin Render"));
    QCOMPARE(ini.value(QStringLiteral("info/third")).toString(), QStringLiteral("Quorrin"));
    QCOMPARE(ini.value(QStringLiteral("info/mark")).toString(), QStringLiteral("qrn"));
    QCOMPARE(ini.value(QStringLiteral("info/lang")).toString(), QStringLiteral("en_us"));
    QSettings service(standard + QStringLiteral("/service.ini"), QSettings::IniFormat);
    // Only the update address gains a trailing slash; the channel and feedback addresses stay as
    // given, the latter under the key "bs".
    QCOMPARE(service.value(QStringLiteral("server/update")).toString(), QStringLiteral("http://127.0.0.1:8081/up/"));
    QCOMPARE(service.value(QStringLiteral("server/channel")).toString(), QStringLiteral("http://127.0.0.1:8082"));
    QCOMPARE(service.value(QStringLiteral("server/bs")).toString(), QStringLiteral("http://127.0.0.1:8083"));

    // Entries in the archive: UTF-8 flagged, in byte order, fixed time, the
    // programs executable, what deflate can shrink deflated.
    QMap<QString, QByteArray> content = fixture->files();
    content.insert(QStringLiteral("update.exe"), readFile(fixture->part(QStringLiteral("update"))));
    content.insert(QStringLiteral("uninstall.exe"), readFile(fixture->part(QStringLiteral("uninstall"))));
    content.insert(QStringLiteral("service.ini"), readFile(standard + QStringLiteral("/service.ini")));
    QuaZip zip(standard + QStringLiteral("/files.zip"));
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QStringList names;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        QVERIFY(zip.getCurrentFileInfo(&info));
        names << info.name;
        // 0x0800 is bit 11 of the zip general-purpose flags, which marks a name stored as UTF-8.
        QVERIFY2(info.flags & 0x0800, qPrintable(info.name));
        QCOMPARE(info.dateTime, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        const bool program = info.name == QLatin1String("ZorvaneTK.exe") || info.name == QLatin1String("update.exe")
                             || info.name == QLatin1String("uninstall.exe");
        // Folder entries end in a slash and are left out of the permission check.
        if (!info.name.endsWith(QLatin1Char('/')))
            QCOMPARE(bool(info.getPermissions() & QFile::ExeOther), program);
        // In zip method numbers 8 is deflate and 0 is stored.
        if (info.name == QLatin1String("logs/render.log"))
            QCOMPARE(int(info.method), 8);
        if (info.name == QLatin1String("ZorvaneTK.exe"))
            QCOMPARE(int(info.method), 0);
    }
    zip.close();
    QStringList sorted = names;
    // Compared as UTF-8 bytes, so the Chinese names must sort by their byte values after the ASCII
    // names.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    QCOMPARE(names, sorted);
    // The empty folder and the intermediate folders each have an entry of their own, with a
    // trailing slash.
    QVERIFY(names.contains(QStringLiteral("cache/empty/")));
    QVERIFY(names.contains(QStringLiteral("sub/dir/")));

    // The installer's own extraction reads it back whole, the multi-piece file included.
    const QString dest = sandbox->path(QStringLiteral("installed"));
    ZipTool::Failure failure = ZipTool::NoFailure;
    QMutex mutex;
    // The progress callback only takes and releases a lock; failure receives the extraction's
    // outcome.
    const QStringList written = ZipTool::FRLextractDir(standard + QStringLiteral("/files.zip"), dest,
                                                       [&mutex](const QString &, const ZipTool::Progress &) { QMutexLocker lock(&mutex); },
                                                       &failure);
    QCOMPARE(int(failure), int(ZipTool::NoFailure));
    // One written path per archive entry, folder entries included.
    QCOMPARE(written.size(), names.size());
    // tree lists only files, so this compares every file's bytes, the multi-piece file and the
    // .exe programs included.
    QCOMPARE(tree(dest), content);
    // The empty folder is checked on its own because tree lists no folders.
    QVERIFY(QFileInfo(dest + QStringLiteral("/cache/empty")).isDir());
}

void tst_Publish::updateListAndRelease()
{
    const QString out = sandbox->path(QStringLiteral("out"));
    const PublishFixture::Result result = PublishFixture::run(fullOptions(out));
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString release = out + QStringLiteral("/updates/2.0.0");

    QDomDocument list;
    QVERIFY(list.setContent(readFile(release + QStringLiteral("/list.xml"))));
    const QDomElement root = list.documentElement();
    QCOMPARE(root.attribute(QStringLiteral("version")), QStringLiteral("2.0.0"));
    // The note's text node carries the notes file unchanged, markup and "&amp;" included, so the
    // XML file must hold it escaped.
    QCOMPARE(root.firstChildElement(QStringLiteral("note")).firstChild().nodeValue(),
             QStringLiteral("<p>新版本 <b>2.0</b> &amp; fixes</p>\n"));
    // No prefix element is written.
    QVERIFY(root.firstChildElement(QStringLiteral("prefix")).isNull());

    QMap<QString, QByteArray> content = fixture->files();
    content.insert(QStringLiteral("update.exe"), readFile(fixture->part(QStringLiteral("update"))));
    content.insert(QStringLiteral("uninstall.exe"), readFile(fixture->part(QStringLiteral("uninstall"))));
    // The release ships the standard package's service.ini.
    content.insert(QStringLiteral("service.ini"), readFile(out + QStringLiteral("/packages/2.0.0/standard/service.ini")));
    // The updater takes every child node of "files" for an item, and not every DOM
    // parser drops blank text: no whitespace may stand between the tags.
    QVERIFY(!QRegularExpression(QStringLiteral(">\\s+<")).match(QString::fromUtf8(readFile(release + QStringLiteral("/list.xml")))).hasMatch());
    // childNodes rather than child elements: with no whitespace between tags, every child is a
    // file element.
    const QDomNodeList items = root.firstChildElement(QStringLiteral("files")).childNodes();
    QMap<QString, QByteArray> listed;
    static const QRegularExpression lowerSha1(QStringLiteral("^[0-9a-f]{40}$"));
    for (int i = 0; i < items.size(); ++i) {
        const QDomElement item = items.at(i).toElement();
        const QString path = item.attribute(QStringLiteral("path"));
        const QString name = item.attribute(QStringLiteral("name"));
        // The path starts and ends with a slash: "/" for a file at the top, "/sub/dir/" for a
        // nested one.
        QVERIFY2(path.startsWith(QLatin1Char('/')) && path.endsWith(QLatin1Char('/')), qPrintable(path));
        QVERIFY(lowerSha1.match(item.attribute(QStringLiteral("hashCode"))).hasMatch());
        // For path "/sub/dir/" and name "深层 数据+1.dat" this gives "sub/dir/深层 数据+1.dat", the
        // fixture's key.
        const QString relative = path.mid(1) + name;
        QVERIFY2(content.contains(relative), qPrintable(relative));
        // The fixture's sha1 gives the same lowercase hex form the list holds.
        QCOMPARE(item.attribute(QStringLiteral("hashCode")).toLatin1(), PublishFixture::sha1(content.value(relative)));
        // Each listed file must also lie under the release's files folder with exactly its bytes.
        listed.insert(relative, readFile(release + QStringLiteral("/files/") + relative));
    }
    // Equal maps mean every shipped file is listed and stored, and nothing else is.
    QCOMPARE(listed, content);
    // The rows the updater's path rule depends on, spelled out.
    const QByteArray xml = readFile(release + QStringLiteral("/list.xml"));
    QVERIFY(xml.contains("<file path=\"/\" name=\"ZorvaneTK.exe\" hashCode=\""));
    // The blank and the "+" stand in the attribute as they are, not escaped.
    QVERIFY(xml.contains(QStringLiteral("<file path=\"/sub/dir/\" name=\"深层 数据+1.dat\" hashCode=\"").toUtf8()));

    const QDomNodeList bats = root.firstChildElement(QStringLiteral("bats")).childNodes();
    // The batch files keep the order they were given in, not name order.
    QCOMPARE(bats.size(), 2);
    QCOMPARE(bats.at(0).toElement().attribute(QStringLiteral("name")), QStringLiteral("z-first.bat"));
    QCOMPARE(bats.at(1).toElement().attribute(QStringLiteral("name")), QStringLiteral("a-second.bat"));
    QCOMPARE(readFile(release + QStringLiteral("/bats/z-first.bat")), QByteArray("echo first\r\n"));
    QCOMPARE(readFile(release + QStringLiteral("/bats/a-second.bat")), QByteArray("echo second\r\n"));
    // With this input the Quorrin list holds the same bytes as the main list.
    QCOMPARE(readFile(release + QStringLiteral("/list-qrn.xml")), readFile(release + QStringLiteral("/list.xml")));

    // Without a Quorrin edition there is no client=qrn list.
    const PublishFixture::Result plain = PublishFixture::run(
        fixture->programOptions() + QStringList{QStringLiteral("--out"), out, fixture->client(), QStringLiteral("2.0.1")});
    QVERIFY2(plain.exitCode == 0, plain.err.constData());
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/updates/2.0.1/list.xml")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/updates/2.0.1/list-qrn.xml")));
}

// The same input gives the same bytes, whatever the thread count, the time zone,
// the output folder and the source files' times.
void tst_Publish::reproducible()
{
    // The second output lies one level deeper, so any trace of the output path in the written
    // bytes would show up as a difference.
    const QString first = sandbox->path(QStringLiteral("first"));
    const QString second = sandbox->path(QStringLiteral("second/deeper"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The first run uses UTC; the second switches to another time zone.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // With a signing key the .sig files are compared as well, so signing must give the same bytes
    // on both runs.
    const QStringList sign{QStringLiteral("--sign-key"), makeKeys(sandbox->path(QStringLiteral("keys"))) + QStringLiteral("/list-signing.key")};
    PublishFixture::Result result =
        PublishFixture::run(fullOptions(first) + sign + QStringList{QStringLiteral("--jobs"), QStringLiteral("1")}, environment);
    QVERIFY2(result.exitCode == 0, result.err.constData());

    // Every client file gets a modification time three days back between the runs; the file is
    // opened first because setFileTime needs an open file.
    QDirIterator it(fixture->client(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));
    result = PublishFixture::run(fullOptions(second) + sign + QStringList{QStringLiteral("--jobs"), QStringLiteral("3")}, environment);
    QVERIFY2(result.exitCode == 0, result.err.constData());

    const QMap<QString, QByteArray> a = tree(first);
    // Both a .gz copy and a signature exist, so the comparison below covers them too.
    QVERIFY(a.contains(QStringLiteral("updates/2.0.0/files/logs/render.log.gz")));
    QVERIFY(a.contains(QStringLiteral("updates/2.0.0/list.xml.sig")));
    const QMap<QString, QByteArray> b = tree(second);
    // The same set of files first, then the same bytes in each, naming the first file that
    // differs.
    QCOMPARE(a.keys(), b.keys());
    for (auto i = a.cbegin(); i != a.cend(); ++i)
        QVERIFY2(i.value() == b.value(i.key()), qPrintable(i.key()));
}

void tst_Publish::refusals_data()
{
    // setup is a kind, a colon and a value; extra holds further options or test directives;
    // message is text stderr must contain.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("message");

    QTest::newRow("client executable missing") << "no-client" << QStringList() << "the client executable is missing";
    QTest::newRow("named client missing") << "" << QStringList{"--client-exe", "Zorvane.exe"} << "Zorvane.exe: the client executable is missing";
    // In C++ "..\\..\\" is the name ..\..\, a plain file name on Linux which Windows reads as two
    // folders up.
    QTest::newRow("backslash climbs out") << "file:sub/..\\..\\evil.dll" << QStringList() << "would lead outside the installation folder";
    // "C:evil.dll" is a drive-relative name on Windows.
    QTest::newRow("drive colon") << "file:C:evil.dll" << QStringList() << "would lead outside the installation folder";
    QTest::newRow("link out of the folder") << "link:config/passwd" << QStringList() << "a symbolic link";
    QTest::newRow("special file") << "fifo:config/pipe" << QStringList() << "not a plain file";
    QTest::newRow("Windows character") << "file:what?.txt" << QStringList() << "which Windows does not allow";
    QTest::newRow("device name") << "file:sub/CON.txt" << QStringList() << "is a device name on Windows";
    // The fixture's client already holds config/client.ini.
    QTest::newRow("names differ in case") << "file:config/CLIENT.ini" << QStringList() << "differs from client.ini only in case";
    // In an address "&" starts a new query field and "%41" would be read as an escape.
    QTest::newRow("ampersand ends the query") << "file:a&b.txt" << QStringList() << "which the updater cannot ask for";
    QTest::newRow("percent reads as an escape") << "file:100%41.txt" << QStringList() << "which the updater cannot ask for";
    QTest::newRow("publish's own file in the client") << "file:Uninstall.exe" << QStringList() << "publish adds its own Uninstall.exe";
    // The client is renamed to Zorvane.exe and named with --client-exe, while a new file
    // zorvanetk.exe is written; per the row name the client's shipped name and that file differ
    // only in case.
    QTest::newRow("renamed client meets its shipped name") << "file:zorvanetk.exe" << QStringList{"--client-exe", "Zorvane.exe", "move:ZorvaneTK.exe:Zorvane.exe"} << "which Windows takes for one file";
    QTest::newRow("file where batch files go") << "file:Update" << QStringList() << "keep the updater from storing batch files";
    // The output folder is moved into the client folder by the "out-inside" directive.
    QTest::newRow("output inside the client") << "" << QStringList{"out-inside"} << "the output folder lies inside the client folder";
    QTest::newRow("version climbs out") << "" << QStringList{"version:../2.0.0"} << "is not usable";
    QTest::newRow("version with a slash") << "" << QStringList{"version:2.0/1"} << "is not usable";
    // The emoji has no GB2312 form.
    QTest::newRow("name outside GB2312") << "edition:[info]\nname=渲染😀\n" << QStringList() << "cannot be written in GB2312";
    QTest::newRow("name that makes a path") << "edition:[info]\nnameEN=Render/../../x\n" << QStringList() << "would lead outside";
    QTest::newRow("partner without icon") << "edition:[info]\nthird=Pintorel\n" << QStringList() << "needs its icon";
    QTest::newRow("batch named twice") << "bats" << QStringList() << "two batch files are named run.bat";
    QTest::newRow("updater missing") << "" << QStringList{"--updater", "/nonexistent/update"} << "the updater is missing";
    // A first run publishes the same version, so the second run finds it and must leave it as it
    // was.
    QTest::newRow("output exists") << "published" << QStringList() << "exists; give --force to replace it";
    QTest::newRow("a file and its .gz") << "file:logs/render.log.gz" << QStringList()
                                        << "the update server would send logs/render.log.gz as the compressed form of logs/render.log";
    QTest::newRow("a batch file and its .gz") << "batgz" << QStringList() << "the update server would send run.bat.gz";
    QTest::newRow("public key given to sign") << "signkey:list-signing.pub" << QStringList() << "list-signing.pub: not a list signing key";
    QTest::newRow("a key the updater never reads") << "threekeys" << QStringList() << "at most two --sign-key";
    QTest::newRow("signing key missing") << "" << QStringList{"--sign-key", "/nonexistent/list-signing.key"} << "cannot read the signing key";
    QTest::newRow("certificate without its key") << "" << QStringList{"--authenticode-cert", "/etc/hostname"} << "needs both";
    // A file stands where publish needs the updates folder; the expected text is the system's
    // ENOTDIR message after the path, built at run time so it matches the local wording.
    QTest::newRow("half-built output removed") << "blocker:updates" << QStringList()
                                               << QDir::toNativeSeparators(QStringLiteral("/out/updates: "))
                                                      + QString::fromLocal8Bit(std::strerror(ENOTDIR));
}

void tst_Publish::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, extra);
    QFETCH(QString, message);

    const QString out = sandbox->path(QStringLiteral("out"));
    QString version = QStringLiteral("2.0.0");
    QStringList options = fixture->programOptions() + QStringList{QStringLiteral("--out"), out};
    // The kind is the text before the first colon and the value all the rest, so "file:C:evil.dll"
    // keeps its colon in the value "C:evil.dll".
    const QString kind = setup.section(QLatin1Char(':'), 0, 0);
    const QString value = setup.section(QLatin1Char(':'), 1);
    const QString client = fixture->client();
    if (kind == QLatin1String("no-client")) {
        QVERIFY(QFile::remove(client + QStringLiteral("/ZorvaneTK.exe")));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(!sandbox->writeFile(client + QLatin1Char('/') + value, "x").isEmpty());
    } else if (kind == QLatin1String("link")) {
        // The link points outside the client, at /etc/passwd.
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), client + QLatin1Char('/') + value));
    } else if (kind == QLatin1String("fifo")) {
        // A named pipe: neither a plain file nor a folder.
        QCOMPARE(::mkfifo(QFile::encodeName(client + QLatin1Char('/') + value).constData(), 0644), 0);
    } else if (kind == QLatin1String("edition")) {
        options << QStringLiteral("--edition") << writeEdition(QStringLiteral("bad.ini"), value.toUtf8());
    } else if (kind == QLatin1String("bats")) {
        options << QStringLiteral("--bat") << sandbox->writeFile(QStringLiteral("work/one/run.bat"), "echo 1")
                << QStringLiteral("--bat") << sandbox->writeFile(QStringLiteral("work/two/run.bat"), "echo 2");
    } else if (kind == QLatin1String("batgz")) {
        options << QStringLiteral("--bat") << sandbox->writeFile(QStringLiteral("work/one/run.bat"), "echo 1")
                << QStringLiteral("--bat") << sandbox->writeFile(QStringLiteral("work/two/run.bat.gz"), "not gzip");
    } else if (kind == QLatin1String("signkey")) {
        // The value names one half of a fresh key pair, e.g. the public list-signing.pub where the
        // secret key belongs.
        options << QStringLiteral("--sign-key") << makeKeys(sandbox->path(QStringLiteral("keys"))) + QLatin1Char('/') + value;
    } else if (kind == QLatin1String("threekeys")) {
        const QString key = makeKeys(sandbox->path(QStringLiteral("keys"))) + QStringLiteral("/list-signing.key");
        // The same key given three times.
        for (int i = 0; i < 3; ++i)
            options << QStringLiteral("--sign-key") << key;
    } else if (kind == QLatin1String("blocker")) {
        // The blocker is written before the snapshot, so it must still be there, unchanged, after
        // the refused run.
        QVERIFY(!sandbox->writeFile(out + QLatin1Char('/') + value, "in the way").isEmpty());
    } else if (kind == QLatin1String("published")) {
        // Same options and version as the run below, which therefore meets an output that already
        // exists.
        const PublishFixture::Result first = PublishFixture::run(options + QStringList{client, version});
        QVERIFY2(first.exitCode == 0, first.err.constData());
    }
    QString inside; // an output folder in the client, which must not appear
    // "version:" replaces the version, "move:" renames a client file, "out-inside" moves the
    // output; anything else is passed on as an option.
    for (const QString &option : qAsConst(extra)) {
        if (option.startsWith(QLatin1String("version:"))) {
            // mid(8) drops the 8 characters of "version:", so "version:2.0/1" gives "2.0/1".
            version = option.mid(8);
        } else if (option.startsWith(QLatin1String("move:"))) {
            // "move:ZorvaneTK.exe:Zorvane.exe" renames the client's ZorvaneTK.exe to Zorvane.exe.
            QVERIFY(QFile::rename(client + QLatin1Char('/') + option.section(QLatin1Char(':'), 1, 1),
                                client + QLatin1Char('/') + option.section(QLatin1Char(':'), 2, 2)));
        } else if (option == QLatin1String("out-inside")) {
            inside = client + QStringLiteral("/out");
            // Replaces the value that follows --out.
            options[options.indexOf(QStringLiteral("--out")) + 1] = inside;
        } else {
            options << option;
        }
    }
    // Snapshots taken after every setup step, so only what publish itself changed can differ.
    const QMap<QString, QByteArray> before = tree(out);
    const QMap<QString, QByteArray> clientBefore = tree(client);

    const PublishFixture::Result result = PublishFixture::run(options + QStringList{client, version});
    // Exit code 1 is a refused input; keygen and programsRefusals show 2 for a misused command
    // line.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("publish: error: ") && result.err.contains(message.toUtf8()), result.err.constData());
    // Nothing written, no half output left behind; an earlier output stays as it was.
    QCOMPARE(tree(out), before);
    QCOMPARE(tree(client), clientBefore);
    // The output folder inside the client must not even be created.
    QVERIFY(inside.isEmpty() || !QFileInfo::exists(inside));
    // No hidden entry, such as a dot-named working folder, may remain anywhere under the output.
    QDirIterator hidden(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (hidden.hasNext())
        QVERIFY2(!hidden.next().contains(QLatin1String("/.")), qPrintable(hidden.filePath()));
}

// Root reads every file, so as root publish runs as "nobody" for this one.
void tst_Publish::unreadableFile()
{
    const QString secret = fixture->client() + QStringLiteral("/config/secret.dat");
    QVERIFY(!sandbox->writeFile(secret, "keys").isEmpty());
    // No permission bits at all, so only root could read the file.
    QVERIFY(QFile::setPermissions(secret, QFileDevice::Permissions()));
    QStringList wrapper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The output lies under "shared", which as root is made writable by everyone below so nobody
    // can create it.
    const QString out = sandbox->path(QStringLiteral("shared/out"));
    // As root, publish would read the file anyway, so it is run through setpriv as user and group
    // 65534 with no extra groups.
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root and setpriv (util-linux) is missing to drop to nobody");
        wrapper = QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")};
        // Every folder of the sandbox gains read and search for others, so nobody can reach the
        // client, the parts and the output folder.
        QDirIterator it(sandbox->root(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QFile::setPermissions(sandbox->root(), QFile::permissions(sandbox->root()) | QFile::ExeOther | QFile::ReadOther);
        while (it.hasNext()) {
            const QString dir = it.next();
            QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ExeOther | QFile::ReadOther);
        }
        QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("shared"))));
        // In Qt's permission flags 0x7777 sets read, write and execute for owner, user, group and
        // others.
        QVERIFY(QFile::setPermissions(sandbox->path(QStringLiteral("shared")), QFileDevice::Permissions(0x7777)));
        // TMPDIR points at the shared folder, one nobody can write to.
        environment.insert(QStringLiteral("TMPDIR"), sandbox->path(QStringLiteral("shared")));
    }
    const PublishFixture::Result result = PublishFixture::run(
        fixture->programOptions() + QStringList{QStringLiteral("--out"), out, fixture->client(), QStringLiteral("2.0.0")},
        environment, wrapper);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("secret.dat: cannot read the file"), result.err.constData());
    // Neither version folder may be left behind.
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/packages/2.0.0")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/updates/2.0.0")));
}

// --force replaces a version whole: a file the new build dropped is not served any more.
void tst_Publish::forceReplacesTheWholeVersion()
{
    const QString out = sandbox->path(QStringLiteral("out"));
    const QStringList options = fixture->programOptions() + QStringList{QStringLiteral("--out"), out, QStringLiteral("--force"),
                                                                        fixture->client(), QStringLiteral("2.0.0")};
    PublishFixture::Result result = PublishFixture::run(options);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // Between the runs one client file is removed and another added; addFile records it in
    // fixture->files() as well.
    QVERIFY(QFile::remove(fixture->client() + QStringLiteral("/config/client.ini")));
    fixture->addFile(QStringLiteral("config/new.ini"), "[new]\n");
    result = PublishFixture::run(options);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString release = out + QStringLiteral("/updates/2.0.0");
    QVERIFY(!QFileInfo::exists(release + QStringLiteral("/files/config/client.ini")));
    QCOMPARE(readFile(release + QStringLiteral("/files/config/new.ini")), QByteArray("[new]\n"));
    // The removed file is neither served nor listed.
    QVERIFY(!readFile(release + QStringLiteral("/list.xml")).contains("client.ini"));
    // Only the version folder remains, with no hidden leftover from replacing it.
    QCOMPARE(QDir(out + QStringLiteral("/updates")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("2.0.0")});
}

void tst_Publish::forceRollsBackAFailedSwap_data()
{
    QTest::addColumn<QString>("pinned");
    // The pinned path is relative to the output folder.
    QTest::newRow("packages cannot move aside") << "packages/2.0.0";
    QTest::newRow("release cannot move aside, after the packages could") << "updates/2.0.0";
}

// A folder that is a mount point cannot be renamed; publish runs in a private
// mount namespace where the earlier output's folder is one. Whichever swap fails,
// both earlier outputs are back in place and the reason reaches the output.
void tst_Publish::forceRollsBackAFailedSwap()
{
    QFETCH(QString, pinned);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // unshare is tried once with "true", so a system without user namespaces skips instead of
    // failing.
    if (unshare.isEmpty() || QProcess::execute(unshare, {QStringLiteral("-rm"), QStringLiteral("true")}) != 0)
        QSKIP("unshare -rm (util-linux, user namespaces) is not available");
    const QString out = sandbox->path(QStringLiteral("out"));
    const QStringList options = fixture->programOptions() + QStringList{QStringLiteral("--out"), out, QStringLiteral("--force"),
                                                                        fixture->client(), QStringLiteral("2.0.0")};
    PublishFixture::Result result = PublishFixture::run(options);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // The first output, to compare with after the failed replacement.
    const QMap<QString, QByteArray> before = tree(out);
    // A changed input, so a replacement that went through would differ from the snapshot.
    fixture->addFile(QStringLiteral("config/new.ini"), "[new]\n");

    // unshare runs sh in a new user and mount namespace; sh bind-mounts the pinned folder ($1,
    // after "sh" as $0) onto itself, shifts it off and execs the publish command the fixture
    // appends.
    const QStringList pin{unshare, QStringLiteral("-rm"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("mount --bind \"$1\" \"$1\" && shift && exec \"$@\""), QStringLiteral("sh"),
                          out + QLatin1Char('/') + pinned};
    result = PublishFixture::run(options, QProcessEnvironment::systemEnvironment(), pin);
    QCOMPARE(result.exitCode, 1);
    // Both earlier folders are back with every byte, whichever one could not move.
    QCOMPARE(tree(out), before);
    // Renaming a mount point fails with EBUSY on Linux, and that text must reach stderr after the
    // folder's name.
    const QByteArray reason = QByteArray(pinned.toUtf8() + ": cannot move the earlier output aside: ") + QByteArray(std::strerror(EBUSY));
    QVERIFY2(result.err.contains(reason), result.err.constData());
    // No hidden folder from the swap may remain.
    QDirIterator hidden(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (hidden.hasNext())
        QVERIFY2(!hidden.next().contains(QLatin1String("/.")), qPrintable(hidden.filePath()));
}

// The key pair of "publish keygen" in folder; the folder, or empty when keygen failed.
QString tst_Publish::makeKeys(const QString &folder) const
{
    const PublishFixture::Result result = PublishFixture::run({QStringLiteral("keygen"), QStringLiteral("--out"), folder});
    // An empty string when keygen failed; signedLists checks for it.
    return result.exitCode == 0 ? folder : QString();
}

// A self-signed code signing certificate, cert.pem and key.pem in folder.
bool tst_Publish::makeCertificate(const QString &folder) const
{
    // openssl is not asked to create the folder.
    QDir().mkpath(folder);
    QProcess openssl; // its progress dots stay out of the test's output
    // -nodes writes an unencrypted key, so no passphrase is needed; the certificate lasts two days
    // and is marked for code signing.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=Zorvane Test Signing"), QStringLiteral("-addext"), QStringLiteral("extendedKeyUsage=codeSigning"),
                   QStringLiteral("-keyout"), folder + QStringLiteral("/key.pem"), QStringLiteral("-out"), folder + QStringLiteral("/cert.pem")});
    // False when openssl does not start, runs over a minute, crashes or exits nonzero.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// osslsigncode's own check; the self-signed certificate is its own authority.
bool tst_Publish::authenticodeVerifies(const QString &file, const QString &certificate)
{
    QProcess verify;
    // The certificate serves as its own authority for the check.
    verify.start(QStringLiteral("osslsigncode"), {QStringLiteral("verify"), QStringLiteral("-CAfile"), certificate, QStringLiteral("-in"), file});
    return verify.waitForFinished(60000) && verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0;
}

// Every list, release file and batch file that compresses by 5 % has a .gz that
// holds exactly its bytes; the others travel plain; every file item names its size.
void tst_Publish::compressedRelease()
{
    // A 400-byte run of one letter: a small file that still compresses.
    fixture->addFile(QStringLiteral("logs/short.log"), QByteArray(400, 'z'));
    const QString out = sandbox->path(QStringLiteral("out"));
    QStringList options = fullOptions(out);
    // Inserted before the client folder and the version, which fullOptions puts last.
    options.insert(options.size() - 2, QStringLiteral("--bat"));
    // A 3000-byte batch file that compresses, next to the short ones that fullOptions adds.
    options.insert(options.size() - 2, sandbox->writeFile(QStringLiteral("work/bats/long.bat"), QByteArray(3000, 'r')));
    const PublishFixture::Result result = PublishFixture::run(options);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString release = out + QStringLiteral("/updates/2.0.0");

    const QMap<QString, QByteArray> files = tree(release);
    QStringList compressed;
    for (auto i = files.cbegin(); i != files.cend(); ++i) {
        if (!i.key().endsWith(QLatin1String(".gz")))
            continue;
        compressed << i.key();
        // chopped(3) drops ".gz": "list.xml.gz" pairs with "list.xml".
        const QByteArray plain = files.value(i.key().chopped(3));
        bool ok = false;
        QVERIFY2(PublishFixture::gunzip(i.value(), &ok) == plain && ok, qPrintable(i.key()));
        // The 5 % rule: a 400-byte file's .gz may be at most 380 bytes.
        QVERIFY2(i.value().size() <= plain.size() * 95 / 100, qPrintable(i.key()));
    }
    compressed.sort();
    // Exactly these seven have a .gz; every other release file has none.
    QCOMPARE(compressed, (QStringList{QStringLiteral("bats/long.bat.gz"), QStringLiteral("files/logs/render.log.gz"),
                                      QStringLiteral("files/logs/short.log.gz"), QStringLiteral("files/service.ini.gz"),
                                      QStringLiteral("files/sub/dir/深层 数据+1.dat.gz"),
                                      QStringLiteral("list-qrn.xml.gz"), QStringLiteral("list.xml.gz")}));

    QDomDocument list;
    QVERIFY(list.setContent(files.value(QStringLiteral("list.xml"))));
    const QDomNodeList items = list.documentElement().firstChildElement(QStringLiteral("files")).childNodes();
    QVERIFY(items.size() > 0);
    for (int i = 0; i < items.size(); ++i) {
        const QDomElement item = items.at(i).toElement();
        // For path "/logs/" and name "short.log" this gives "logs/short.log", stored as
        // files/logs/short.log.
        const QString relative = item.attribute(QStringLiteral("path")).mid(1) + item.attribute(QStringLiteral("name"));
        bool number = false;
        // The size attribute must be a number equal to the stored file's size, e.g. 400 for
        // short.log.
        QCOMPARE(item.attribute(QStringLiteral("size")).toLongLong(&number), qint64(files.value(QStringLiteral("files/") + relative).size()));
        // A missing or non-numeric size reads as 0 with the flag false, so this catches it even
        // when the stored file is empty.
        QVERIFY2(number, qPrintable(relative));
    }
}

void tst_Publish::keygen()
{
    const QString folder = sandbox->path(QStringLiteral("keys/new"));
    PublishFixture::Result result = PublishFixture::run({QStringLiteral("keygen"), QStringLiteral("--out"), folder});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString secretPath = folder + QStringLiteral("/list-signing.key");
    const QString publicPath = folder + QStringLiteral("/list-signing.pub");
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(secretPath).constData(), &status), 0);
    // Only the permission bits, which must be read and write for the owner alone.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    const QByteArray secretText = readFile(secretPath);
    const QByteArray publicText = readFile(publicPath);
    QVERIFY(secretText.endsWith('\n') && publicText.endsWith('\n'));
    // Each half must decode at its expected length.
    const QByteArray secret = ListSignature::decodeKey(secretText, ListSignature::SecretKeyBytes);
    const QByteArray key = ListSignature::decodeKey(publicText, ListSignature::PublicKeyBytes);
    QVERIFY(ListSignature::isSecretKey(secret));
    // A signature made with the new secret key for version "1.0" verifies with the new public key.
    const QByteArray signature = ListSignature::sign("<update/>", QStringLiteral("1.0"), secret);
    QVERIFY(ListSignature::verify("<update/>", QStringLiteral("1.0"), signature, {key}));

    // A second run must not replace either half.
    QVERIFY(QFile::remove(publicPath));
    result = PublishFixture::run({QStringLiteral("keygen"), QStringLiteral("--out"), folder});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("list-signing.key: exists; a key is never replaced"), result.err.constData());
    QCOMPARE(readFile(secretPath), secretText);
    // The public half is not written again either.
    QVERIFY(!QFileInfo::exists(publicPath));
    // Without --out keygen is a usage error, exit code 2.
    QCOMPARE(PublishFixture::run({QStringLiteral("keygen")}).exitCode, 2);
}

// Each list carries a signature per key, made for its version, and the shipped
// service.ini names the public keys in order, so an installed updater checks them;
// without a key there is neither.
void tst_Publish::signedLists()
{
    // Two separate key pairs, given in this order below.
    const QString current = makeKeys(sandbox->path(QStringLiteral("keys/current")));
    const QString next = makeKeys(sandbox->path(QStringLiteral("keys/next")));
    QVERIFY(!current.isEmpty() && !next.isEmpty());
    const QString out = sandbox->path(QStringLiteral("out"));
    const PublishFixture::Result result = PublishFixture::run(
        fullOptions(out) + QStringList{QStringLiteral("--sign-key"), current + QStringLiteral("/list-signing.key"),
                                       QStringLiteral("--sign-key"), next + QStringLiteral("/list-signing.key")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString release = out + QStringLiteral("/updates/2.0.0");
    for (const QString &name : {QStringLiteral("list.xml"), QStringLiteral("list-qrn.xml")}) {
        const QByteArray list = readFile(release + QLatin1Char('/') + name);
        const QByteArray signature = readFile(release + QLatin1Char('/') + name + QStringLiteral(".sig"));
        // Two newlines: the signature file holds two lines.
        QCOMPARE(signature.count('\n'), 2);
        for (const QString &folder : {current, next}) {
            const QByteArray key = ListSignature::decodeKey(readFile(folder + QStringLiteral("/list-signing.pub")), 32);
            // Each key verifies the list for version 2.0.0 and not for 2.0.1, so a signature
            // cannot be carried over to another version.
            QVERIFY(ListSignature::verify(list, QStringLiteral("2.0.0"), signature, {key}));
            QVERIFY(!ListSignature::verify(list, QStringLiteral("2.0.1"), signature, {key}));
        }
    }
    QList<QByteArray> publicKeys;
    for (const QString &folder : {current, next})
        publicKeys << ListSignature::decodeKey(readFile(folder + QStringLiteral("/list-signing.pub")), 32);
    const QString package = out + QStringLiteral("/packages/2.0.0/standard");
    // The package's service.ini names both public keys in the order they were given.
    QCOMPARE(ServiceConfig(package).listKeys(), publicKeys);
    // The release ships the same service.ini, so an updated client gets the keys too.
    QCOMPARE(readFile(release + QStringLiteral("/files/service.ini")), readFile(package + QStringLiteral("/service.ini")));

    // A run without --sign-key writes no .sig and names no keys.
    const PublishFixture::Result plain = PublishFixture::run(
        fixture->programOptions() + QStringList{QStringLiteral("--out"), out, fixture->client(), QStringLiteral("2.0.1")});
    QVERIFY2(plain.exitCode == 0, plain.err.constData());
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/updates/2.0.1/list.xml.sig")));
    QVERIFY(ServiceConfig(out + QStringLiteral("/packages/2.0.1/standard")).listKeys().isEmpty());
}

// The programs and the client are signed in copies before they are hashed: the
// list, the archive and the release all hold the signed bytes, and the build
// folder is left as it was.
void tst_Publish::authenticode()
{
    if (QStandardPaths::findExecutable(QStringLiteral("osslsigncode")).isEmpty())
        QSKIP("osslsigncode is not installed");
    const QString keys = sandbox->path(QStringLiteral("authenticode"));
    QVERIFY(makeCertificate(keys));
    const QByteArray pe32 = readFile(Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/pe/pe32.exe"));
    const QByteArray pe64 = readFile(Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/pe/pe64.exe"));
    QVERIFY(pe32.startsWith("MZ") && pe64.startsWith("MZ"));
    // The client becomes a 32-bit PE and the three programs 64-bit ones.
    fixture->addFile(QStringLiteral("ZorvaneTK.exe"), pe32);
    for (const QString &program : {QStringLiteral("install"), QStringLiteral("update"), QStringLiteral("uninstall")})
        QVERIFY(!sandbox->writeFile(fixture->part(program), pe64).isEmpty());
    const QStringList sign{QStringLiteral("--authenticode-cert"), keys + QStringLiteral("/cert.pem"),
                           QStringLiteral("--authenticode-key"), keys + QStringLiteral("/key.pem")};
    const QString out = sandbox->path(QStringLiteral("out"));
    const QStringList options = fullOptions(out) + sign;
    // A snapshot of the whole work folder, client, parts and editions, to prove signing touched
    // none of it.
    const QMap<QString, QByteArray> inputs = tree(sandbox->path(QStringLiteral("work")));

    PublishFixture::Result result = PublishFixture::run(options);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(tree(sandbox->path(QStringLiteral("work"))), inputs);
    const QString release = out + QStringLiteral("/updates/2.0.0");
    const QString xml = QString::fromUtf8(readFile(release + QStringLiteral("/list.xml")));
    QuaZip zip(out + QStringLiteral("/packages/2.0.0/standard/files.zip"));
    QVERIFY(zip.open(QuaZip::mdUnzip));
    for (const QString &name : {QStringLiteral("ZorvaneTK.exe"), QStringLiteral("update.exe"), QStringLiteral("uninstall.exe")}) {
        const QString file = release + QStringLiteral("/files/") + name;
        QVERIFY2(authenticodeVerifies(file, keys + QStringLiteral("/cert.pem")), qPrintable(name));
        const QByteArray signedBytes = readFile(file);
        // The signed bytes differ from both unsigned inputs.
        QVERIFY(signedBytes != pe32 && signedBytes != pe64);
        // The list names each program with the hash and size of its signed bytes, in the order
        // name, hashCode, size.
        QVERIFY2(xml.contains(QStringLiteral("name=\"%1\" hashCode=\"%2\" size=\"%3\"")
                                  .arg(name, QString::fromLatin1(PublishFixture::sha1(signedBytes))).arg(signedBytes.size())),
                 qPrintable(name));
        // The archive holds the same signed bytes.
        QVERIFY(zip.setCurrentFile(name));
        QuaZipFile entry(&zip);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY2(entry.readAll() == signedBytes, qPrintable(name));
    }
    zip.close();
    // The installer in each edition's package is signed too.
    for (const QString &edition : {QStringLiteral("standard"), QStringLiteral("quorrin")})
        QVERIFY2(authenticodeVerifies(out + QStringLiteral("/packages/2.0.0/") + edition + QStringLiteral("/install"),
                                      keys + QStringLiteral("/cert.pem")),
                 qPrintable(edition));
    // No copy made for signing remains beside the version folder.
    QCOMPARE(QDir(out + QStringLiteral("/packages")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("2.0.0")});

    // The signing time is the entry time, so signing too gives the same bytes every run.
    const QString again = sandbox->path(QStringLiteral("again"));
    result = PublishFixture::run(fullOptions(again) + sign);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // A second run into another folder gives identical trees.
    QVERIFY(tree(again) == tree(out));
}

void tst_Publish::authenticodeRefusals_data()
{
    QTest::addColumn<QString>("program"); // the part that is no Windows executable
    QTest::addColumn<QString>("message");
    QTest::newRow("installer stand-in") << "install" << "osslsigncode cannot sign it: ";
    QTest::newRow("updater stand-in") << "update" << "osslsigncode cannot sign it: ";
}

// A program osslsigncode cannot sign fails the whole run, naming the file.
void tst_Publish::authenticodeRefusals()
{
    QFETCH(QString, program);
    QFETCH(QString, message);
    if (QStandardPaths::findExecutable(QStringLiteral("osslsigncode")).isEmpty())
        QSKIP("osslsigncode is not installed");
    const QString keys = sandbox->path(QStringLiteral("authenticode"));
    QVERIFY(makeCertificate(keys));
    const QByteArray pe64 = readFile(Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/pe/pe64.exe"));
    fixture->addFile(QStringLiteral("ZorvaneTK.exe"), pe64);
    // Every program except the one under test is replaced by a signable executable.
    for (const QString &part : {QStringLiteral("install"), QStringLiteral("update"), QStringLiteral("uninstall")}) {
        if (part != program)
            QVERIFY(!sandbox->writeFile(fixture->part(part), pe64).isEmpty());
    }
    const QString out = sandbox->path(QStringLiteral("out"));
    const PublishFixture::Result result = PublishFixture::run(
        fixture->programOptions()
        + QStringList{QStringLiteral("--out"), out, QStringLiteral("--authenticode-cert"), keys + QStringLiteral("/cert.pem"),
                      QStringLiteral("--authenticode-key"), keys + QStringLiteral("/key.pem"), fixture->client(), QStringLiteral("2.0.0")});
    QCOMPARE(result.exitCode, 1);
    // The error names the part's path in native form, then ": " and the message.
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(fixture->part(program)).toUtf8() + ": " + message.toUtf8()),
             result.err.constData());
    // Folders may remain under the output, but no file and nothing hidden.
    QDirIterator left(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (left.hasNext())
        QVERIFY2(QFileInfo(left.next()).isDir() && !left.filePath().contains(QLatin1String("/.")), qPrintable(left.filePath()));
}

// A Windows deploy folder as the build lays it out: each program with the
// libraries it loads, some shared, some its own, and Qt's platform plug-in.
QString tst_Publish::makeDeploy() const
{
    // Qt5Core.dll and platforms/qwindows.dll carry the same bytes in every folder, so their union
    // holds one of each; Qt5Xml.dll lies only beside the updater.
    const QList<QPair<QString, QByteArray>> files{
        {"install/install.exe", "MZ install"},          {"install/Qt5Core.dll", "MZ core"},
        {"install/libquazip1-qt5.dll", "MZ quazip"},    {"install/platforms/qwindows.dll", "MZ qwindows"},
        {"update/update.exe", "MZ update"},             {"update/Qt5Core.dll", "MZ core"},
        {"update/Qt5Xml.dll", "MZ xml"},                {"update/platforms/qwindows.dll", "MZ qwindows"},
        {"uninstall/uninstall.exe", "MZ uninstall"},    {"uninstall/Qt5Core.dll", "MZ core"},
        {"uninstall/platforms/qwindows.dll", "MZ qwindows"},
    };
    for (const auto &file : files) {
        // An empty return tells the caller a file could not be written.
        if (sandbox->writeFile(QStringLiteral("work/deploy/") + file.first, file.second).isEmpty())
            return QString();
    }
    return sandbox->path(QStringLiteral("work/deploy"));
}

// With --programs the package holds install.exe and what lies beside it, and
// files.zip and the release hold the client, update.exe, uninstall.exe and the
// union of what lies beside those two: exactly the deploy folder's files.
void tst_Publish::programsFolder()
{
    const QString deploy = makeDeploy();
    QVERIFY(!deploy.isEmpty());
    const QString out = sandbox->path(QStringLiteral("out"));
    const PublishFixture::Result result = PublishFixture::run(
        {QStringLiteral("--no-progress"), QStringLiteral("--out"), out, QStringLiteral("--programs"), deploy, fixture->client(), QStringLiteral("2.0.0")});
    QVERIFY2(result.exitCode == 0, result.err.constData());

    const QString package = out + QStringLiteral("/packages/2.0.0/standard");
    QMap<QString, QByteArray> installer = tree(package);
    // Publish's four own files are taken out, each exactly once; what remains must be the deploy
    // folder's install folder, file for file.
    for (const char *own : {"files.zip", "version", "ZV.ini", "service.ini"})
        QVERIFY2(installer.remove(QLatin1String(own)) == 1, own);
    QMap<QString, QByteArray> expected = tree(deploy + QStringLiteral("/install"));
    QCOMPARE(installer, expected);

    // The release must hold the client's files plus those of the update and uninstall folders, the
    // shared names once.
    expected = fixture->files();
    for (const char *program : {"update", "uninstall"}) {
        const QMap<QString, QByteArray> files = tree(deploy + QLatin1Char('/') + QLatin1String(program));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            expected.insert(it.key(), it.value());
    }
    // The service.ini publish adds to the release.
    expected.insert(QStringLiteral("service.ini"), readFile(package + QStringLiteral("/service.ini")));
    QMap<QString, QByteArray> release = tree(out + QStringLiteral("/updates/2.0.0/files"));
    // keys() returns a copy, so removing from release inside this loop is fine; only a .gz beside
    // its plain file is dropped.
    for (const QString &name : release.keys()) {
        if (name.endsWith(QLatin1String(".gz")) && release.contains(name.chopped(3)))
            release.remove(name);
    }
    QCOMPARE(release, expected);
    QuaZip zip(package + QStringLiteral("/files.zip"));
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QStringList zipped;
    // The archive's file entries, folders left out, must name the same files as the release.
    for (const QString &name : zip.getFileNameList()) {
        if (!name.endsWith(QLatin1Char('/')))
            zipped << name;
    }
    zipped.sort();
    QStringList listed = expected.keys();
    listed.sort();
    QCOMPARE(zipped, listed);

    // Without the option the package and the release stay as they were: the
    // programs named one by one, none of the deploy folder's libraries.
    const PublishFixture::Result plain = PublishFixture::run(
        fixture->programOptions() + QStringList{QStringLiteral("--out"), out, fixture->client(), QStringLiteral("2.0.1")});
    QVERIFY2(plain.exitCode == 0, plain.err.constData());
    QCOMPARE(readFile(out + QStringLiteral("/packages/2.0.1/standard/install")), readFile(fixture->part(QStringLiteral("install"))));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/packages/2.0.1/standard/install.exe")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/packages/2.0.1/standard/platforms")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/updates/2.0.1/files/Qt5Core.dll")));
    QCOMPARE(readFile(out + QStringLiteral("/updates/2.0.1/files/update.exe")), readFile(fixture->part(QStringLiteral("update"))));
}

void tst_Publish::programsRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("extra");
    // 1 for a refused input, 2 for a misused command line, as in the last row.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // A whole program folder is removed.
    QTest::newRow("program folder missing") << "remove:uninstall" << QStringList() << 1 << "uninstall: no such folder";
    QTest::newRow("program missing") << "remove:update/update.exe" << QStringList() << 1 << "the program update.exe is missing";
    QTest::newRow("Windows character") << "file:update/what?.dll" << QStringList() << 1 << "which Windows does not allow";
    QTest::newRow("climbs out") << "file:install/platforms/..\\..\\evil.dll" << QStringList() << 1 << "would lead outside the installation folder";
    QTest::newRow("updater cannot ask for it") << "file:uninstall/a&b.dll" << QStringList() << 1 << "which the updater cannot ask for";
    QTest::newRow("link out of the folder") << "link:update/Qt5Net.dll" << QStringList() << 1 << "a symbolic link";
    // Qt5Core.dll beside the uninstaller gets bytes other than those beside the updater.
    QTest::newRow("one name, other bytes") << "file:uninstall/Qt5Core.dll" << QStringList() << 1 << "files.zip has room for one of them";
    // The client gets a file of a name the updater's folder also ships.
    QTest::newRow("a library the client has") << "client:Qt5Xml.dll" << QStringList() << 1 << "publish adds its own Qt5Xml.dll";
    QTest::newRow("a plug-in folder the client has") << "client:platforms/qminimal.dll" << QStringList() << 1 << "publish adds its own platforms";
    QTest::newRow("the package's own file") << "file:install/ZV.ini" << QStringList() << 1 << "the package has its own ZV.ini";
    // --runtime is added alongside --programs.
    QTest::newRow("runtime library over the installer's") << "runtime" << QStringList() << 1 << "would take the place of the installer's";
    // The updater is named twice: in the deploy folder and with --updater.
    QTest::newRow("programs named twice") << "" << QStringList{"--updater", "/bin/true"} << 2 << "leave out --installer, --updater and --uninstaller";
}

void tst_Publish::programsRefusals()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString deploy = makeDeploy();
    QVERIFY(!deploy.isEmpty());
    const QString out = sandbox->path(QStringLiteral("out"));
    QStringList options{QStringLiteral("--no-progress"), QStringLiteral("--out"), out, QStringLiteral("--programs"), deploy};
    const QString kind = setup.section(QLatin1Char(':'), 0, 0);
    const QString value = setup.section(QLatin1Char(':'), 1);
    // A folder is removed with all it holds, a file on its own.
    if (kind == QLatin1String("remove"))
        QVERIFY(QFileInfo(deploy + QLatin1Char('/') + value).isDir() ? QDir(deploy + QLatin1Char('/') + value).removeRecursively()
                                                                    : QFile::remove(deploy + QLatin1Char('/') + value));
    else if (kind == QLatin1String("file"))
        QVERIFY(!sandbox->writeFile(deploy + QLatin1Char('/') + value, "other").isEmpty());
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), deploy + QLatin1Char('/') + value));
    else if (kind == QLatin1String("client"))
        QVERIFY(!sandbox->writeFile(fixture->client() + QLatin1Char('/') + value, "MZ client's").isEmpty());
    else if (kind == QLatin1String("runtime"))
        options << QStringLiteral("--runtime") << fixture->part(QStringLiteral("runtime"));
    // Taken after the setup, so any change publish made to the deploy folder shows.
    const QMap<QString, QByteArray> deployBefore = tree(deploy);

    const PublishFixture::Result result = PublishFixture::run(options + extra + QStringList{fixture->client(), QStringLiteral("2.0.0")});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    // tree lists files only, so this requires that no file at all was written under the output.
    QVERIFY(tree(out).isEmpty());
    QCOMPARE(tree(deploy), deployBefore);
}

QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
