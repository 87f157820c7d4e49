#include "httpserver.h"
#include "listsignature.h"
#include "readonlyfolder.h"
#include "sandbox.h"
#include "updatework.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTcpServer>
#include <QThread>
#include <QScopeGuard>
#include <QtTest>

// The worker against a loopback update server: each row is one server answer,
// checked by the worker's ending signal, what stands in the new folder afterwards
// and which requests reached the server.
class tst_UpdateWork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serverAnswers_data();
    void serverAnswers();
    void modesAndCopies();
    void batchFilesRunInOrderEachCapped();
    void longNoteIsCut();
    void stopEndsTricklingDownload();
    void installedFileShrinksWhileCopied();
    void neverWritesThroughLinks_data();
    void neverWritesThroughLinks();
    void writeThatFailsIsAFailure();
    void fileHash();
    void brokenDownloadGoesOn_data();
    void brokenDownloadGoesOn();
    void compressedBodies_data();
    void compressedBodies();
    void signedLists_data();
    void signedLists();
    void killedRunLeftovers();

private:
    struct Outcome
    {
        int code = 1; // 0 for pro(100), else the error code; 1 when nothing ended the run
        int endings = 0;
        QStringList notes;
        QStringList reasons;
        QList<int> progress;
    };
    Outcome run(const QString &server, bool isQrn = false, int stallMs = 30000, int batchMs = 30000,
                const QList<QByteArray> &keys = {});
    QStringList newFiles() const;
    QByteArray newFile(const QString &relative) const;

    QScopedPointer<Sandbox> sandbox;
    QScopedPointer<HttpServer> server;
};

namespace {

const char version[] = "1.1.0";

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// The new version: one file the installed folder has unchanged, one changed, one new.
const QByteArray clientBody = "#!/bin/sh\necho new client\n";
const QByteArray iniBody = "[render]\nthreads=0\n";
const QByteArray aBody = "new a";
const QByteArray bBody = "new b";

struct Item
{
    QByteArray path;
    QByteArray name;
    QByteArray hash;
    QByteArray size = QByteArray(); // no attribute when empty
};

QByteArray fileItems(const QList<Item> &items)
{
    QByteArray xml;
    for (const Item &item : items) {
        xml += "<file path=\"" + item.path + "\" name=\"" + item.name + "\" hashCode=\"" + item.hash + "\"";
        xml += item.size.isEmpty() ? QByteArray("/>") : " size=\"" + item.size + "\"/>";
    }
    return xml;
}

// The unchanged file comes first, so that it is settled before any download can fail.
const QList<Item> standardItems = {
    {"/config/", "client.ini", sha1(iniBody)},
    {"/", "ZorvaneTK.exe", sha1(clientBody)},
    {"/resources/", "a.dat", sha1(aBody)},
    {"/resources/", "b.dat", sha1(bBody)},
};

QByteArray listOf(const QByteArray &inside)
{
    return "<?xml version=\"1.0\"?><update version=\"1.1.0\"><note>What is new</note>" + inside + "</update>";
}

QByteArray standardList(const QByteArray &extra = QByteArray())
{
    return listOf("<files>" + fileItems(standardItems) + "</files>" + extra);
}

QByteArray target(const QByteArray &path, const QByteArray &name)
{
    return "/getVersionStream.htm?path=files/" + path + "/" + name + "&version=" + version;
}

HttpServer::Response answer(const QByteArray &body, HttpServer::Behaviour behaviour = HttpServer::Behaviour::Normal,
                            int status = 200)
{
    HttpServer::Response response;
    response.status = status;
    response.body = body;
    response.behaviour = behaviour;
    return response;
}

void serveFiles(HttpServer &server)
{
    server.route(target("/", "ZorvaneTK.exe"), answer(clientBody));
    server.route(target("/config/", "client.ini"), answer(iniBody));
    server.route(target("/resources/", "a.dat"), answer(aBody));
    server.route(target("/resources/", "b.dat"), answer(bBody));
}

} // namespace

void tst_UpdateWork::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    server.reset(new HttpServer);
    QVERIFY(server->isListening());

    const QString product = sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK"));
    installPath = QDir::toNativeSeparators(product + QStringLiteral("/1.0.0.11111"));
    newInstallPath = QDir::toNativeSeparators(product + QStringLiteral("/1.1.0.22222"));
    targetVersion = QLatin1String(version);

    const QString old = QDir::fromNativeSeparators(installPath);
    QVERIFY(!sandbox->writeFile(old + QStringLiteral("/ZorvaneTK.exe"), "old client").isEmpty());
    QVERIFY(!sandbox->writeFile(old + QStringLiteral("/config/client.ini"), iniBody).isEmpty());
    QVERIFY(!sandbox->writeFile(old + QStringLiteral("/resources/a.dat"), "old a").isEmpty());
    QFile::setPermissions(old + QStringLiteral("/ZorvaneTK.exe"), QFile::permissions(old + QStringLiteral("/ZorvaneTK.exe")) | QFile::ExeOwner);
}

void tst_UpdateWork::cleanup()
{
    UpdateWork::setCopyHook(nullptr);
    server.reset();
    sandbox.reset();
}

tst_UpdateWork::Outcome tst_UpdateWork::run(const QString &base, bool isQrn, int stallMs, int batchMs,
                                            const QList<QByteArray> &keys)
{
    Outcome outcome;
    QThread thread;
    auto *work = new UpdateWork(base);
    work->setListKeys(keys);
    work->setStallTimeout(stallMs);
    work->setBatchTimeout(batchMs);
    work->moveToThread(&thread);
    connect(&thread, &QThread::finished, work, &QObject::deleteLater);
    connect(work, &UpdateWork::content, this, [&](const QString &note) { outcome.notes << note; });
    connect(work, &UpdateWork::reason, this, [&](const QString &why) { outcome.reasons << why; });
    connect(work, &UpdateWork::pro, this, [&](int value) {
        outcome.progress << value;
        if (value == 100) {
            outcome.code = 0;
            ++outcome.endings;
        }
    });
    connect(work, &UpdateWork::error, this, [&](int err) {
        outcome.code = err;
        ++outcome.endings;
    });
    thread.start();
    QMetaObject::invokeMethod(work, "start", Q_ARG(bool, isQrn));
    if (!QTest::qWaitFor([&] { return outcome.endings > 0; }, 60000))
        qWarning("the run did not end");
    thread.requestInterruption();
    thread.quit();
    thread.wait();
    // What the worker sent before its thread ended arrives now, so a signal
    // that follows the ending one is counted.
    QCoreApplication::sendPostedEvents();
    return outcome;
}

// Every file below the new folder, relative, links and temporary files included.
QStringList tst_UpdateWork::newFiles() const
{
    const QString root = QDir::fromNativeSeparators(newInstallPath);
    QStringList result;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << it.next().mid(root.size() + 1);
    result.sort();
    return result;
}

QByteArray tst_UpdateWork::newFile(const QString &relative) const
{
    QFile file(QDir::fromNativeSeparators(newInstallPath) + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

namespace {

// One server answer: the list and how it is served, at most one file answered
// otherwise than normally, and what the run leaves.
struct Case
{
    QByteArray list = standardList();
    HttpServer::Response listAnswer = answer(QByteArray());
    bool gzipList = false;
    QByteArray badTarget;
    HttpServer::Response badAnswer;
    int code = 0;
    QString reason; // exact, or a prefix when it ends in "*"; empty for success
    bool noteShown = true;
    QStringList left = {"ZorvaneTK.exe", "config/client.ini", "resources/a.dat", "resources/b.dat"};
    QList<QByteArray> fetched = {target("/", "ZorvaneTK.exe"), target("/resources/", "a.dat"),
                                 target("/resources/", "b.dat")};

    Case &withList(const QByteArray &xml) { list = xml; return *this; }
    Case &gzipped() { gzipList = true; return *this; }
    Case &because(const QString &why) { reason = why; return *this; }
    Case &listServed(int status, HttpServer::Behaviour behaviour = HttpServer::Behaviour::Normal)
    {
        listAnswer = answer(QByteArray(), behaviour, status);
        return *this;
    }
    Case &file(const QByteArray &name, const HttpServer::Response &response)
    {
        badTarget = target("/resources/", name);
        badAnswer = response;
        return *this;
    }
    // A refused list: nothing written, nothing fetched.
    Case &refused(bool note = false)
    {
        code = -1;
        noteShown = note;
        left.clear();
        fetched.clear();
        return *this;
    }
    Case &failsWith(int err, const QStringList &files, int downloads)
    {
        code = err;
        left = files;
        fetched = fetched.mid(0, downloads);
        return *this;
    }
};

} // namespace

Q_DECLARE_METATYPE(Case)

namespace {

QByteArray withFile(const Item &item)
{
    return listOf("<files>" + fileItems({standardItems[0], item}) + "</files>");
}

} // namespace

void tst_UpdateWork::serverAnswers_data()
{
    using B = HttpServer::Behaviour;
    QTest::addColumn<Case>("c");
    const QStringList untilB = {"ZorvaneTK.exe", "config/client.ini", "resources/a.dat"};
    const QStringList untilA = {"ZorvaneTK.exe", "config/client.ini"};
    const QByteArray entities = "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY a \"aaaaaaaaaa\">"
                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                "<u><note>&c;</note><files>" + fileItems(standardItems) + "</files></u>";

    QTest::newRow("complete") << Case();
    QTest::newRow("refused connection") << Case().refused().because("the file list: *"); // the port is closed in this row
    QTest::newRow("list 404") << Case().listServed(404).refused().because("the file list: the server answered 404");
    QTest::newRow("list 500") << Case().listServed(500).refused().because("the file list: the server answered 500");
    QTest::newRow("list reset") << Case().listServed(200, B::Reset).refused().because("the file list: *");
    QTest::newRow("list stalled")
        << Case().listServed(200, B::Stall).refused().because("the file list: nothing arrived for 500 ms");
    QTest::newRow("list not well-formed")
        << Case().withList("<update><files><file name=\"a\"></update>").refused().because("the file list: it is not XML*");
    QTest::newRow("no files element")
        << Case().withList(listOf("<bats/>")).refused(true).because("the file list names no file");
    QTest::newRow("empty files element")
        << Case().withList(listOf("<files></files>")).refused(true).because("the file list names no file");
    QTest::newRow("internal entity expansion")
        << Case().withList(entities).refused().because("the file list: it declares a document type");
    // Compressed, the list is small; inflated, it is far beyond any real list.
    QTest::newRow("compressed list") << Case().gzipped();
    QTest::newRow("compressed list that inflates past the limit")
        << Case().withList("<?xml version=\"1.0\"?><!--" + QByteArray(40 << 20, ' ') + "-->"
                           + standardList().mid(int(qstrlen("<?xml version=\"1.0\"?>"))))
               .gzipped().refused().because("the file list: it is larger than 32 MB");
    QTest::newRow("traversal in path")
        << Case().withList(withFile({"/../../", "evil.dat", sha1("x")})).refused(true)
               .because("the file list: /../../evil.dat leads outside the installation folder");
    QTest::newRow("traversal in name")
        << Case().withList(withFile({"/", "..\\..\\evil.dat", sha1("x")})).refused(true).because("the file list: *");
    QTest::newRow("absolute name")
        << Case().withList(withFile({"/", "/tmp/evil.dat", sha1("x")})).refused(true).because("the file list: *");
    QTest::newRow("path outside the installed folder")
        << Case().withList(listOf("<files>" + fileItems({{"", "ZorvaneTK.exe", sha1(clientBody)}}) + "</files>"))
               .refused(true).because("the file list: ZorvaneTK.exe leads outside the installation folder");
    QTest::newRow("name of a temporary file")
        << Case().withList(withFile({"/resources/", "b.dat.zvpart", sha1("x")})).refused(true)
               .because("the file list: /resources/b.dat.zvpart has the name of a temporary file");
    QTest::newRow("traversal in batch name")
        << Case().withList(standardList("<bats><bat name=\"../../evil.bat\"/></bats>")).refused(true)
               .because("the file list: the batch file ../../evil.bat leads outside the installation folder");
    // Character references survive attribute normalisation; literal TAB and LF would not.
    QTest::newRow("TAB in name") << Case().withList(withFile({"/", "a&#9;b.dat", sha1("x")})).refused(true)
                                        .because("the file list: /a\\x09b.dat holds a control character");
    QTest::newRow("LF in path") << Case().withList(withFile({"/res&#10;/", "a.dat", sha1("x")})).refused(true)
                                       .because("the file list: /res\\x0a/a.dat holds a control character");
    QTest::newRow("CR in path") << Case().withList(withFile({"/res&#13;/", "a.dat", sha1("x")})).refused(true)
                                       .because("the file list: /res\\x0d/a.dat holds a control character");
    QTest::newRow("ESC in name") << Case().withList(withFile({"/", "a&#27;.dat", sha1("x")})).refused(true)
                                        .because("the file list: /a\\x1b.dat holds a control character");
    QTest::newRow("DEL in name") << Case().withList(withFile({"/", "a\x7f.dat", sha1("x")})).refused(true)
                                        .because("the file list: /a\\x7f.dat holds a control character");
    QTest::newRow("control character in batch name")
        << Case().withList(standardList("<bats><bat name=\"a\x7f.bat\"/></bats>")).refused(true)
               .because("the file list: the batch file a\\x7f.bat holds a control character");
    QTest::newRow("sizes that fit")
        << Case().withList(listOf("<files>" + fileItems({standardItems[0], standardItems[1],
                                                         {"/resources/", "a.dat", sha1(aBody), "5"},
                                                         {"/resources/", "b.dat", sha1(bBody), "1000"}}) + "</files>"));
    QTest::newRow("file larger than its size")
        << Case().withList(listOf("<files>" + fileItems({standardItems[0], standardItems[1], standardItems[2],
                                                         {"/resources/", "b.dat", sha1(bBody), "3"}}) + "</files>"))
               .failsWith(-2, untilB, 3).because("resources/b.dat: it is larger than the 3 bytes the list gives");
    QTest::newRow("size that is no number")
        << Case().withList(withFile({"/resources/", "a.dat", sha1(aBody), "5 MB"})).refused(true)
               .because("the file list: /resources/a.dat has no valid size");
    QTest::newRow("negative size")
        << Case().withList(withFile({"/resources/", "a.dat", sha1(aBody), "-1"})).refused(true)
               .because("the file list: /resources/a.dat has no valid size");
    QTest::newRow("file 404") << Case().file("b.dat", answer("gone", B::Normal, 404)).failsWith(-2, untilB, 3)
                                     .because("resources/b.dat: the server answered 404");
    QTest::newRow("file truncated")
        << Case().file("b.dat", answer(QByteArray(100000, 'b'), B::Truncate))
               .failsWith(-2, untilB + QStringList{"resources/b.dat.zvpart"}, 3) // kept for the retry
               .because("resources/b.dat: *");
    QTest::newRow("file reset")
        << Case().file("b.dat", answer(bBody, B::Reset)).failsWith(-2, untilB, 3).because("resources/b.dat: *");
    QTest::newRow("file stalled") << Case().file("b.dat", answer(bBody, B::Stall)).failsWith(-2, untilB, 3)
                                         .because("resources/b.dat: nothing arrived for 500 ms");
    QTest::newRow("wrong hash") << Case().file("a.dat", answer("forged a")).failsWith(-2, untilA, 2)
                                       .because("resources/a.dat: the SHA-1 does not match");
    QTest::newRow("upper-case hash")
        << Case()
               .withList(listOf("<files>" + fileItems({standardItems[0], standardItems[1],
                                                       {"/resources/", "a.dat", sha1(aBody).toUpper()}}) + "</files>"))
               .failsWith(-2, untilA, 2).because("resources/a.dat: the SHA-1 does not match");
    // Copies go on beside the downloads, so the unchanged file is there.
    QTest::newRow("empty prefix")
        << Case().withList(standardList("<prefix></prefix>")).failsWith(-2, {"config/client.ini"}, 0)
               .because("ZorvaneTK.exe: *");
}

void tst_UpdateWork::serverAnswers()
{
    QFETCH(Case, c);
    HttpServer::Response listAnswer = c.listAnswer;
    listAnswer.body = c.gzipList ? HttpServer::gzip(c.list) : c.list;
    listAnswer.contentEncoding = c.gzipList ? QByteArray("gzip") : QByteArray();
    listAnswer.contentType = "text/xml";
    server->route("/getVersionFile.htm", listAnswer);
    serveFiles(*server);
    if (!c.badTarget.isEmpty())
        server->route(c.badTarget, c.badAnswer);

    QString base = server->baseUrl() + QLatin1Char('/');
    if (QByteArray(QTest::currentDataTag()) == "refused connection") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        base = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        closed.close(); // nobody listens there now: the connection is refused
    }
    const Outcome outcome = run(base, false, 500);
    QCOMPARE(outcome.code, c.code);
    QCOMPARE(outcome.endings, 1); // and nothing after it
    // Every failure says why, in one reason just before its code.
    QCOMPARE(outcome.reasons.size(), c.reason.isEmpty() ? 0 : 1);
    if (c.reason.endsWith(QLatin1Char('*')))
        QVERIFY2(outcome.reasons.first().startsWith(c.reason.chopped(1)), qPrintable(outcome.reasons.first()));
    else if (!c.reason.isEmpty())
        QCOMPARE(outcome.reasons.first(), c.reason);
    // A refused list writes nothing at all, not even the folder.
    if (c.code == -1)
        QVERIFY2(!QFileInfo::exists(QDir::fromNativeSeparators(newInstallPath)), "nothing may be written");
    QCOMPARE(newFiles(), c.left); // temporary files included
    if (c.left.contains(QStringLiteral("config/client.ini")))
        QCOMPARE(newFile("config/client.ini"), iniBody);
    if (c.code == 0) {
        QCOMPARE(newFile("ZorvaneTK.exe"), clientBody);
        QCOMPARE(newFile("resources/a.dat"), aBody);
        QCOMPARE(newFile("resources/b.dat"), bBody);
        QCOMPARE(outcome.progress, QList<int>({10, 20, 30, 40, 70, 100}));
    }
    QCOMPARE(outcome.notes, c.noteShown ? QStringList({"What is new"}) : QStringList());

    // Qt sends a GET once more when the connection was reset; one target, one fetch.
    QList<QByteArray> targets;
    for (const HttpServer::Request &request : server->requests()) {
        if (targets.isEmpty() || targets.last() != request.target)
            targets << request.target;
    }
    if (QByteArray(QTest::currentDataTag()) == "refused connection") {
        QVERIFY(targets.isEmpty());
        return;
    }
    QCOMPARE(targets.value(0), QByteArray("/getVersionFile.htm?version=1.1.0"));
    QCOMPARE(targets.mid(1), c.fetched); // unchanged files are copied, not fetched
}

void tst_UpdateWork::modesAndCopies()
{
    // Empty files element (notes still shown) belongs to the table; here the two
    // rows that need a second server or the client flag.
    const QString old = QDir::fromNativeSeparators(installPath);
    const QString helper = sandbox->writeFile(old + QStringLiteral("/bin/helper"), "old helper");
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString ini = old + QStringLiteral("/config/client.ini");
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteOther);
    // A link in the installed folder that points outside it is never taken as the installed copy.
    const QString secret = sandbox->writeFile(QStringLiteral("secret.txt"), "secret");
    QVERIFY(QFile::link(secret, old + QStringLiteral("/resources/linked.txt")));

    HttpServer second;
    QVERIFY(second.isListening());
    const QByteArray helperBody = "new helper, plain bytes";
    const QByteArray scriptBody = "#!/bin/sh\necho tool\n";
    const QByteArray elfBody = QByteArray("\x7f" "ELF", 4) + QByteArray(60, '\0');
    const QList<Item> items = standardItems + QList<Item>{{"/bin/", "helper", sha1(helperBody)},
                                                          {"/tools/", "run.sh", sha1(scriptBody)},
                                                          {"/tools/", "native", sha1(elfBody)},
                                                          {"/resources/", "linked.txt", sha1("secret")}};
    server->route("/getVersionFile.htm",
                  answer(listOf("<files>" + fileItems(items) + "</files><prefix>" + second.baseUrl().toUtf8()
                                + "/mirror/</prefix>")));
    // The second server carries every file; ours none.
    const QList<QPair<Item, QByteArray>> bodies = {
        {items[1], clientBody}, {items[2], aBody},       {items[3], bBody},
        {items[4], helperBody}, {items[5], scriptBody}, {items[6], elfBody}, {items[7], "secret"}};
    for (const auto &pair : bodies)
        second.route("/mirror" + target(pair.first.path, pair.first.name), answer(pair.second));

    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'), true);
    QCOMPARE(outcome.code, 0);
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().first().target, QByteArray("/getVersionFile.htm?version=1.1.0&client=qrn"));
    QCOMPARE(second.requests().size(), 7); // all but the unchanged client.ini
    QCOMPARE(newFile("resources/linked.txt"), QByteArray("secret"));
    QVERIFY(!QFileInfo(QDir::fromNativeSeparators(newInstallPath) + "/resources/linked.txt").isSymLink());

    const QString root = QDir::fromNativeSeparators(newInstallPath) + QLatin1Char('/');
    auto exec = [&](const QString &file) { return QFileInfo(root + file).isExecutable(); };
    QVERIFY(exec("ZorvaneTK.exe"));
    QVERIFY(exec("bin/helper"));   // the installed copy was a program
    QVERIFY(exec("tools/run.sh")); // "#!"
    QVERIFY(exec("tools/native")); // ELF
    QVERIFY(!exec("resources/a.dat"));
    // Copied files keep their mode, except that others may not write them.
    QCOMPARE(QFile::permissions(root + "config/client.ini") & 0x0fff,
             QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
}

void tst_UpdateWork::batchFilesRunInOrderEachCapped()
{
    // $0 is the batch file, so each one finds the new folder from its own path.
    const QByteArray first = "echo first-start >> \"$(dirname \"$0\")/../batch.log\"\nsleep 0.3\n"
                             "echo first-end >> \"$(dirname \"$0\")/../batch.log\"\n";
    // The orphan notes its process id; it must end with the batch file.
    const QByteArray hang = "echo hang-start >> \"$(dirname \"$0\")/../batch.log\"\n"
                            "sleep 30 &\necho $! > \"$(dirname \"$0\")/../orphan.pid\"\nsleep 30\n"
                            "echo hang-end >> \"$(dirname \"$0\")/../batch.log\"\n";
    const QByteArray last = "echo last >> \"$(dirname \"$0\")/../batch.log\"\nexit 3\n";
    server->route("/getVersionFile.htm",
                  answer(standardList("<bats><bat name=\"first.bat\"/><bat name=\"hang.bat\"/><bat name=\"last.bat\"/></bats>")));
    serveFiles(*server);
    for (const auto &bat : {qMakePair(QByteArray("first.bat"), first), qMakePair(QByteArray("hang.bat"), hang),
                            qMakePair(QByteArray("last.bat"), last)})
        server->route("/getVersionStream.htm?path=bats/" + bat.first + "&version=1.1.0", answer(bat.second));

    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'), false, 30000, 700);
    QCOMPARE(outcome.code, 0);
    // No "hang-end": the cap ended the hanging batch file, and the next one ran.
    QCOMPARE(newFile("batch.log"), QByteArray("first-start\nfirst-end\nhang-start\nlast\n"));
    const qint64 orphan = newFile("orphan.pid").trimmed().toLongLong();
    QVERIFY(orphan > 0);
    // Gone, or a zombie that nobody reaps in this container: either way ended.
    auto running = [orphan] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(orphan));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    QTRY_VERIFY2(!running(), "the cap ends the batch file's whole process group");
    QVERIFY(newFiles().contains("update/hang.bat"));
}

void tst_UpdateWork::longNoteIsCut()
{
    // A note of megabytes, or notes by the hundred thousand, would hold the
    // window while it lays them out.
    const QByteArray huge(10 << 20, 'n');
    QByteArray many;
    for (int i = 0; i < 100000; ++i)
        many += "<note>more</note>";
    server->route("/getVersionFile.htm", answer(listOf("<note>" + huge + "</note>" + many + "<files>"
                                                       + fileItems(standardItems) + "</files>")));
    serveFiles(*server);
    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'));
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.notes.size(), 2);
    QCOMPARE(outcome.notes.first(), QStringLiteral("What is new"));
    QVERIFY(outcome.notes.last().size() <= 64 * 1024 + 1);
    QVERIFY(outcome.notes.last().startsWith(QStringLiteral("nnnn")));
}

// A server that keeps a download alive a byte at a time never trips the stall
// timer; stopping the thread, as closing the window does, must end it at once
// and leave no temporary file.
void tst_UpdateWork::stopEndsTricklingDownload()
{
    server->route("/getVersionFile.htm", answer(standardList()));
    serveFiles(*server);
    HttpServer::Response slow = answer(QByteArray(1 << 20, 'b'), HttpServer::Behaviour::Trickle);
    slow.trickleMs = 5;
    server->route(target("/resources/", "b.dat"), slow);

    QThread thread;
    auto *work = new UpdateWork(server->baseUrl() + QLatin1Char('/'));
    work->moveToThread(&thread);
    connect(&thread, &QThread::finished, work, &QObject::deleteLater);
    int reports = 0;
    connect(work, &UpdateWork::error, this, [&] { ++reports; });
    connect(work, &UpdateWork::reason, this, [&] { ++reports; });
    auto partial = [this] { return newFiles().filter(QStringLiteral(".zvpart")); };
    // On a failed check the thread must still end before it goes out of scope.
    auto stopped = qScopeGuard([&thread] {
        thread.requestInterruption();
        thread.quit();
        thread.wait();
    });
    thread.start();
    QMetaObject::invokeMethod(work, "start", Q_ARG(bool, false));
    QTRY_VERIFY_WITH_TIMEOUT(!partial().filter(QStringLiteral("resources/b.dat.zvpart")).isEmpty(), 20000);

    thread.requestInterruption();
    thread.quit();
    QVERIFY(thread.wait(20000)); // a hang guard only: it ends as soon as the loop sees the quit
    QCoreApplication::sendPostedEvents();
    QVERIFY(partial().isEmpty());
    QVERIFY(!newFiles().contains(QStringLiteral("resources/b.dat")));
    QCOMPARE(reports, 0); // a stopped run reports nothing
}

// The installed copy matched its hash and then shrank before it was copied: the
// copy must not stand in the new folder; the file comes from the server instead.
void tst_UpdateWork::installedFileShrinksWhileCopied()
{
    UpdateWork::setCopyHook([](const QString &installed) {
        QFile file(installed);
        if (installed.endsWith(QLatin1String("client.ini")))
            file.resize(file.size() / 2);
    });
    server->route("/getVersionFile.htm", answer(standardList()));
    serveFiles(*server);
    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'));
    QCOMPARE(outcome.code, 0);
    QCOMPARE(newFile("config/client.ini"), iniBody);
    QVERIFY(newFiles().filter(QStringLiteral(".zvpart")).isEmpty());
    QList<QByteArray> targets;
    for (const HttpServer::Request &request : server->requests())
        targets << request.target;
    QVERIFY(targets.contains(target("/config/", "client.ini")));
}

void tst_UpdateWork::neverWritesThroughLinks_data()
{
    QTest::addColumn<QString>("link");
    // Left by a failed run, the new folder or a folder in it may be swapped for a link.
    QTest::newRow("new folder") << QString();
    QTest::newRow("folder of a download") << QStringLiteral("resources");
    QTest::newRow("folder of a copy") << QStringLiteral("config");
}

void tst_UpdateWork::neverWritesThroughLinks()
{
    QFETCH(QString, link);
    const QString outside = sandbox->path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    const QString root = QDir::fromNativeSeparators(newInstallPath);
    QVERIFY(QDir().mkpath(QFileInfo(root).absolutePath()));
    if (!link.isEmpty())
        QVERIFY(QDir().mkpath(root));
    QVERIFY(QFile::link(outside, link.isEmpty() ? root : root + QLatin1Char('/') + link));
    server->route("/getVersionFile.htm", answer(standardList()));
    serveFiles(*server);

    QCOMPARE(run(server->baseUrl() + QLatin1Char('/')).code, -2);
    QVERIFY(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void tst_UpdateWork::writeThatFailsIsAFailure()
{
    const QString root = QDir::fromNativeSeparators(newInstallPath);
    QVERIFY(QDir().mkpath(root));
    ReadOnlyFolder readOnly(root);
    if (!readOnly.isReadOnly())
        QSKIP(qPrintable(readOnly.reason()));
    server->route("/getVersionFile.htm", answer(standardList()));
    serveFiles(*server);
    QCOMPARE(run(server->baseUrl() + QLatin1Char('/')).code, -2);
    QVERIFY(newFiles().isEmpty());
}

void tst_UpdateWork::fileHash()
{
    QCOMPARE(UpdateWork::fileHash(sandbox->writeFile("x", "abc")), QString::fromLatin1(sha1("abc")));
    QCOMPARE(UpdateWork::fileHash(sandbox->writeFile("empty", "")), QString::fromLatin1(sha1("")));
    QCOMPARE(UpdateWork::fileHash(sandbox->path("missing")), QString());
    QByteArray big(3 * 1024 * 1024 + 17, 'q');
    QCOMPARE(UpdateWork::fileHash(sandbox->writeFile("big", big)), QString::fromLatin1(sha1(big)));
}

namespace {

// 100 000 bytes that differ along the way, so that a misplaced byte shows.
QByteArray largeBody()
{
    QByteArray data;
    for (int i = 0; data.size() < 100000; ++i)
        data += QByteArray::number(i) + ' ';
    return data.left(100000);
}

QList<QByteArray> targetsSince(const HttpServer &server, int first)
{
    QList<QByteArray> result;
    const QList<HttpServer::Request> requests = server.requests();
    for (int i = first; i < requests.size(); ++i)
        result << requests[i].target;
    return result;
}

} // namespace

void tst_UpdateWork::brokenDownloadGoesOn_data()
{
    QTest::addColumn<bool>("ranges");  // the server answers a range with 206
    QTest::addColumn<bool>("damaged"); // the partial file was changed between the runs
    QTest::addColumn<QList<QByteArray>>("asked"); // the Range of each request for b.dat in the retry

    QTest::newRow("206 goes on from the partial file") << true << false << QList<QByteArray>{"bytes=50000-"};
    QTest::newRow("200 to a range starts the file again") << false << false << QList<QByteArray>{"bytes=50000-"};
    QTest::newRow("a damaged partial file is fetched whole once more")
        << true << true << QList<QByteArray>{"bytes=50000-", ""};
}

// A run whose download broke off, then its retry: what the first run verified is
// kept and not asked for, and the broken file goes on from its temporary file.
void tst_UpdateWork::brokenDownloadGoesOn()
{
    QFETCH(bool, ranges);
    QFETCH(bool, damaged);
    QFETCH(QList<QByteArray>, asked);
    const QByteArray large = largeBody();
    const QByteArray list = listOf("<files>" + fileItems({standardItems[0], standardItems[1], standardItems[2],
                                                          {"/resources/", "b.dat", sha1(large)}}) + "</files>");
    server->route("/getVersionFile.htm", answer(list));
    serveFiles(*server);
    server->route(target("/resources/", "b.dat"), answer(large, HttpServer::Behaviour::Truncate));
    QCOMPARE(run(server->baseUrl() + QLatin1Char('/')).code, -2);
    const QString partial = QDir::fromNativeSeparators(newInstallPath) + QStringLiteral("/resources/b.dat.zvpart");
    QCOMPARE(QFileInfo(partial).size(), qint64(large.size() / 2));
    if (damaged) {
        QFile file(partial);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write("damage");
    }

    HttpServer::Response whole = answer(large);
    whole.ranges = ranges;
    server->route(target("/resources/", "b.dat"), whole);
    const int first = server->requests().size();
    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'));
    QCOMPARE(outcome.code, 0);
    QCOMPARE(newFile("resources/b.dat"), large);
    QCOMPARE(newFiles(), QStringList({"ZorvaneTK.exe", "config/client.ini", "resources/a.dat", "resources/b.dat"}));

    // The verified files are not fetched again; only b.dat is.
    QList<QByteArray> expected{"/getVersionFile.htm?version=1.1.0"};
    for (int i = 0; i < asked.size(); ++i)
        expected << target("/resources/", "b.dat");
    QCOMPARE(targetsSince(*server, first), expected);
    const QList<HttpServer::Request> requests = server->requests().mid(first + 1);
    for (int i = 0; i < asked.size(); ++i) {
        QCOMPARE(requests[i].header("Range"), asked[i]);
        // A range counts plain bytes: the rest is asked for uncompressed.
        if (!asked[i].isEmpty())
            QCOMPARE(requests[i].header("Accept-Encoding"), QByteArray("identity"));
    }
}

void tst_UpdateWork::compressedBodies_data()
{
    QTest::addColumn<QByteArray>("plain"); // what b.dat inflates to
    QTest::addColumn<QByteArray>("size");  // the list's size attribute; empty: none
    QTest::addColumn<QString>("reason");   // empty: the run succeeds

    QTest::newRow("inflated on the way") << largeBody() << QByteArray() << QString();
    QTest::newRow("inflated within its size") << largeBody() << QByteArray("100000") << QString();
    // A few kilobytes on the wire, 64 MB inflated.
    QTest::newRow("bomb") << QByteArray(64 << 20, '\0') << QByteArray("100000")
                          << QStringLiteral("resources/b.dat: it is larger than the 100000 bytes the list gives");
}

// Qt asks for gzip and inflates; the hash and the size hold for the plain bytes.
void tst_UpdateWork::compressedBodies()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, size);
    QFETCH(QString, reason);
    server->route("/getVersionFile.htm",
                  answer(listOf("<files>" + fileItems({standardItems[0], standardItems[1], standardItems[2],
                                                       {"/resources/", "b.dat", sha1(plain), size}}) + "</files>")));
    serveFiles(*server);
    HttpServer::Response packed = answer(HttpServer::gzip(plain));
    packed.contentEncoding = "gzip";
    server->route(target("/resources/", "b.dat"), packed);

    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'));
    QCOMPARE(outcome.code, reason.isEmpty() ? 0 : -2);
    QCOMPARE(outcome.reasons, reason.isEmpty() ? QStringList() : QStringList{reason});
    if (reason.isEmpty())
        QCOMPARE(newFile("resources/b.dat"), plain);
    QVERIFY(newFiles().filter(QStringLiteral("b.dat")).size() == (reason.isEmpty() ? 1 : 0)); // no temporary file
    for (const HttpServer::Request &request : server->requests())
        QVERIFY2(request.header("Accept-Encoding").contains("gzip"), request.target.constData());
}

void tst_UpdateWork::signedLists_data()
{
    static const ListSignature::KeyPair current = ListSignature::generateKeyPair();
    static const ListSignature::KeyPair next = ListSignature::generateKeyPair();
    QVERIFY(!current.publicKey.isEmpty() && !next.publicKey.isEmpty());
    const QByteArray list = standardList();
    auto signature = [&list](const ListSignature::KeyPair &pair, const char *forVersion) {
        return ListSignature::sign(list, QLatin1String(forVersion), pair.secretKey);
    };

    QTest::addColumn<QList<QByteArray>>("keys"); // as service.ini names them
    QTest::addColumn<QByteArray>("served");      // the list as served
    QTest::addColumn<QByteArray>("signature");   // empty: 404
    QTest::addColumn<QString>("reason");         // a prefix; empty: the run succeeds

    const QString notSigned = QStringLiteral("the file list is not signed: ");
    QByteArray tampered = list;
    tampered.replace(sha1(bBody), sha1("forged b"));
    QTest::newRow("no key configured") << QList<QByteArray>() << list << QByteArray() << QString();
    QTest::newRow("signed") << QList<QByteArray>{current.publicKey} << list << signature(current, "1.1.0") << QString();
    QTest::newRow("tampered list") << QList<QByteArray>{current.publicKey} << tampered << signature(current, "1.1.0")
                                   << notSigned + "no signature verifies";
    QTest::newRow("missing signature") << QList<QByteArray>{current.publicKey} << list << QByteArray()
                                       << notSigned + "its signature: the server answered 404";
    QTest::newRow("wrong key") << QList<QByteArray>{next.publicKey} << list << signature(current, "1.1.0")
                               << notSigned + "no signature verifies";
    QTest::newRow("second, rotated key") << QList<QByteArray>{current.publicKey, next.publicKey} << list
                                         << signature(next, "1.1.0") << QString();
    QTest::newRow("signed list of 1.0.0 served for 1.1.0") << QList<QByteArray>{current.publicKey} << list
                                                          << signature(current, "1.0.0")
                                                          << notSigned + "no signature verifies";
    QTest::newRow("configured key unreadable") << QList<QByteArray>{QByteArray()} << list << signature(current, "1.1.0")
                                               << notSigned + "no usable public key";
    QTest::newRow("signature file of garbage") << QList<QByteArray>{current.publicKey} << list
                                               << QByteArray(5000, 'A') << notSigned;
}

// With a key configured a list is used only when its signature verifies for the
// version asked for; otherwise nothing is written and no file is fetched.
void tst_UpdateWork::signedLists()
{
    QFETCH(QList<QByteArray>, keys);
    QFETCH(QByteArray, served);
    QFETCH(QByteArray, signature);
    QFETCH(QString, reason);
    server->route("/getVersionFile.htm", answer(served));
    if (!signature.isEmpty())
        server->route("/getVersionSign.htm", answer(signature));
    serveFiles(*server);

    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'), false, 30000, 30000, keys);
    QCOMPARE(outcome.code, reason.isEmpty() ? 0 : -1);
    if (!reason.isEmpty()) {
        QCOMPARE(outcome.reasons.size(), 1);
        QVERIFY2(outcome.reasons.first().startsWith(reason), qPrintable(outcome.reasons.first()));
        QVERIFY2(!QFileInfo::exists(QDir::fromNativeSeparators(newInstallPath)), "nothing may be written");
        QVERIFY(outcome.notes.isEmpty()); // the list was not read
    }
    const QList<QByteArray> targets = targetsSince(*server, 0);
    QCOMPARE(targets.value(0), QByteArray("/getVersionFile.htm?version=1.1.0"));
    QCOMPARE(targets.contains("/getVersionSign.htm?version=1.1.0"), !keys.isEmpty());
    QCOMPARE(targets.size(), reason.isEmpty() ? 4 + int(!keys.isEmpty()) : 2);
}

// What a killed run leaves in the folder that the next run goes on with: a copy
// cut short, a download already whole but not renamed, and a temporary name that
// someone made a link. None is taken for a whole file, none is written through,
// none is left.
void tst_UpdateWork::killedRunLeftovers()
{
    const QString root = QDir::fromNativeSeparators(newInstallPath);
    QVERIFY(!sandbox->writeFile(root + QStringLiteral("/config/client.ini.zvpart"), iniBody.left(5)).isEmpty());
    QVERIFY(!sandbox->writeFile(root + QStringLiteral("/resources/b.dat.zvpart"), bBody).isEmpty());
    const QString decoy = sandbox->writeFile(QStringLiteral("decoy"), "someone else's");
    QVERIFY(QFile::link(decoy, root + QStringLiteral("/resources/a.dat.zvpart")));
    server->route("/getVersionFile.htm", answer(standardList()));
    serveFiles(*server);
    HttpServer::Response b = answer(bBody);
    b.ranges = true; // the whole file is there already: 416, then the file once more
    server->route(target("/resources/", "b.dat"), b);

    QCOMPARE(run(server->baseUrl() + QLatin1Char('/')).code, 0);
    QCOMPARE(newFiles(), QStringList({"ZorvaneTK.exe", "config/client.ini", "resources/a.dat", "resources/b.dat"}));
    QCOMPARE(newFile("config/client.ini"), iniBody);
    QCOMPARE(newFile("resources/a.dat"), aBody);
    QCOMPARE(newFile("resources/b.dat"), bBody);
    QFile decoyFile(decoy);
    QVERIFY(decoyFile.open(QIODevice::ReadOnly));
    QCOMPARE(decoyFile.readAll(), QByteArray("someone else's"));
    QList<QByteArray> bRanges;
    for (const HttpServer::Request &request : server->requests()) {
        if (request.target == target("/resources/", "b.dat"))
            bRanges << request.header("Range");
    }
    QCOMPARE(bRanges, QList<QByteArray>({"bytes=5-", ""}));
}

QTEST_GUILESS_MAIN(tst_UpdateWork)
#include "tst_updatework.moc"
