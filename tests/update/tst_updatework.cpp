#include "httpserver.h"
#include "sandbox.h"
#include "updatework.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTcpServer>
#include <QThread>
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
    void neverWritesThroughLinks_data();
    void neverWritesThroughLinks();
    void fileHash();

private:
    struct Outcome
    {
        int code = 1; // 0 for pro(100), else the error code; 1 when nothing ended the run
        QStringList notes;
        QList<int> progress;
    };
    Outcome run(const QString &server, bool isQrn = false, int stallMs = 30000, int batchMs = 30000);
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
};

QByteArray fileItems(const QList<Item> &items)
{
    QByteArray xml;
    for (const Item &item : items)
        xml += "<file path=\"" + item.path + "\" name=\"" + item.name + "\" hashCode=\"" + item.hash + "\"/>";
    return xml;
}

const QList<Item> standardItems = {
    {"/", "ZorvaneTK.exe", sha1(clientBody)},
    {"/config/", "client.ini", sha1(iniBody)},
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
    server.reset();
    sandbox.reset();
}

tst_UpdateWork::Outcome tst_UpdateWork::run(const QString &base, bool isQrn, int stallMs, int batchMs)
{
    Outcome outcome;
    bool ended = false;
    QThread thread;
    auto *work = new UpdateWork(base);
    work->setStallTimeout(stallMs);
    work->setBatchTimeout(batchMs);
    work->moveToThread(&thread);
    connect(&thread, &QThread::finished, work, &QObject::deleteLater);
    connect(work, &UpdateWork::content, this, [&](const QString &note) { outcome.notes << note; });
    connect(work, &UpdateWork::pro, this, [&](int value) {
        outcome.progress << value;
        if (value == 100) {
            outcome.code = 0;
            ended = true;
        }
    });
    connect(work, &UpdateWork::error, this, [&](int err) {
        outcome.code = err;
        ended = true;
    });
    thread.start();
    QMetaObject::invokeMethod(work, "start", Q_ARG(bool, isQrn));
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < 30000)
        QTest::qWait(5);
    QTest::qWait(20); // nothing may follow the ending signal
    thread.requestInterruption();
    thread.quit();
    thread.wait();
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

void tst_UpdateWork::serverAnswers_data()
{
    using B = HttpServer::Behaviour;
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("listStatus");
    QTest::addColumn<int>("listBehaviour");
    // A file's target and how it is answered instead of normally.
    QTest::addColumn<QByteArray>("badTarget");
    QTest::addColumn<int>("badBehaviour");
    QTest::addColumn<int>("badStatus");
    QTest::addColumn<QByteArray>("badBody");
    QTest::addColumn<int>("code");
    // What stands in the new folder afterwards (temporary files included).
    QTest::addColumn<QStringList>("left");
    // The requests after the list's, by query.
    QTest::addColumn<QList<QByteArray>>("fetched");

    const QStringList all = {"ZorvaneTK.exe", "config/client.ini", "resources/a.dat", "resources/b.dat"};
    const QList<QByteArray> downloads = {target("/", "ZorvaneTK.exe"), target("/resources/", "a.dat"),
                                         target("/resources/", "b.dat")};
    const QStringList untilB = {"ZorvaneTK.exe", "config/client.ini", "resources/a.dat"};
    const int N = int(B::Normal);
    const QStringList nothing;
    const QList<QByteArray> none;

    QTest::newRow("complete") << standardList() << 200 << N << QByteArray() << N << 200 << QByteArray() << 0 << all
                              << downloads;
    QTest::newRow("list 404") << standardList() << 404 << N << QByteArray() << N << 200 << QByteArray() << -1
                              << nothing << none;
    QTest::newRow("list 500") << standardList() << 500 << N << QByteArray() << N << 200 << QByteArray() << -1
                              << nothing << none;
    QTest::newRow("list reset") << standardList() << 200 << int(B::Reset) << QByteArray() << N << 200 << QByteArray()
                                << -1 << nothing << none;
    QTest::newRow("list stalled") << standardList() << 200 << int(B::Stall) << QByteArray() << N << 200
                                  << QByteArray() << -1 << nothing << none;
    QTest::newRow("list not well-formed") << QByteArray("<update><files><file name=\"a\"></update>") << 200 << N
                                          << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("no files element") << listOf("<bats/>") << 200 << N << QByteArray() << N << 200 << QByteArray()
                                      << -1 << nothing << none;
    QTest::newRow("empty files element") << listOf("<files></files>") << 200 << N << QByteArray() << N << 200
                                         << QByteArray() << -1 << nothing << none;
    QTest::newRow("internal entity expansion")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;"
                      "&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><u><note>&c;</note><files>"
                      + fileItems(standardItems) + "</files></u>")
        << 200 << N << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("traversal in path")
        << listOf("<files>" + fileItems({standardItems[0], {"/../../", "evil.dat", sha1("x")}}) + "</files>") << 200
        << N << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("traversal in name")
        << listOf("<files>" + fileItems({standardItems[0], {"/", "..\\..\\evil.dat", sha1("x")}}) + "</files>") << 200
        << N << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("absolute name")
        << listOf("<files>" + fileItems({standardItems[0], {"/", "/tmp/evil.dat", sha1("x")}}) + "</files>") << 200
        << N << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("path that leaves the installed folder")
        << listOf("<files>" + fileItems({{"", "ZorvaneTK.exe", sha1(clientBody)}}) + "</files>") << 200 << N
        << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("traversal in batch name") << standardList("<bats><bat name=\"../../evil.bat\"/></bats>") << 200
                                             << N << QByteArray() << N << 200 << QByteArray() << -1 << nothing << none;
    QTest::newRow("file 404") << standardList() << 200 << N << target("/resources/", "b.dat") << N << 404
                              << QByteArray("gone") << -2 << untilB << downloads;
    QTest::newRow("file truncated") << standardList() << 200 << N << target("/resources/", "b.dat") << int(B::Truncate)
                                    << 200 << QByteArray(100000, 'b') << -2 << untilB << downloads;
    QTest::newRow("file reset") << standardList() << 200 << N << target("/resources/", "b.dat") << int(B::Reset)
                                << 200 << bBody << -2 << untilB << downloads;
    QTest::newRow("file stalled") << standardList() << 200 << N << target("/resources/", "b.dat") << int(B::Stall)
                                  << 200 << bBody << -2 << untilB << downloads;
    QTest::newRow("wrong hash") << standardList() << 200 << N << target("/resources/", "a.dat") << N << 200
                                << QByteArray("forged a") << -2 << QStringList({"ZorvaneTK.exe", "config/client.ini"})
                                << downloads.mid(0, 2);
    QTest::newRow("upper-case hash")
        << listOf("<files>" + fileItems({standardItems[0], standardItems[1], {"/resources/", "a.dat", sha1(aBody).toUpper()}})
                  + "</files>")
        << 200 << N << QByteArray() << N << 200 << QByteArray() << -2
        << QStringList({"ZorvaneTK.exe", "config/client.ini"}) << downloads.mid(0, 2);
    // Copies go on beside the downloads, so the unchanged file is there.
    QTest::newRow("empty prefix") << standardList("<prefix></prefix>") << 200 << N << QByteArray() << N << 200
                                  << QByteArray() << -2 << QStringList({"config/client.ini"}) << none;
}

void tst_UpdateWork::serverAnswers()
{
    QFETCH(QByteArray, list);
    QFETCH(int, listStatus);
    QFETCH(int, listBehaviour);
    QFETCH(QByteArray, badTarget);
    QFETCH(int, badBehaviour);
    QFETCH(int, badStatus);
    QFETCH(QByteArray, badBody);
    QFETCH(int, code);
    QFETCH(QStringList, left);
    QFETCH(QList<QByteArray>, fetched);

    HttpServer::Response listAnswer = answer(list, HttpServer::Behaviour(listBehaviour), listStatus);
    listAnswer.contentType = "text/xml";
    server->route("/getVersionFile.htm", listAnswer);
    serveFiles(*server);
    if (!badTarget.isEmpty())
        server->route(badTarget, answer(badBody, HttpServer::Behaviour(badBehaviour), badStatus));

    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'), false, 500);
    QCOMPARE(outcome.code, code);
    // A refused list writes nothing at all, not even the folder.
    if (code == -1)
        QVERIFY2(!QFileInfo::exists(QDir::fromNativeSeparators(newInstallPath)), "nothing may be written");
    QCOMPARE(newFiles(), left);
    for (const QString &file : qAsConst(left)) {
        if (file != QLatin1String("config/client.ini"))
            continue;
        QCOMPARE(newFile(file), iniBody);
    }
    if (code == 0) {
        QCOMPARE(newFile("ZorvaneTK.exe"), clientBody);
        QCOMPARE(newFile("resources/a.dat"), aBody);
        QCOMPARE(newFile("resources/b.dat"), bBody);
        QCOMPARE(outcome.progress, QList<int>({10, 20, 30, 40, 70, 100}));
    }
    // The notes reach the window also when the list is then refused for its files.
    if (list.contains("<note>What is new</note>") && code != -1 && listStatus == 200)
        QCOMPARE(outcome.notes, QStringList({"What is new"}));

    // Qt sends a GET once more when the connection was reset; one target, one fetch.
    QList<HttpServer::Request> requests;
    for (const HttpServer::Request &request : server->requests()) {
        if (requests.isEmpty() || requests.last().target != request.target)
            requests << request;
    }
    if (listBehaviour != int(HttpServer::Behaviour::Normal) || listStatus != 200) {
        QCOMPARE(requests.size(), 1);
        return;
    }
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().target, QByteArray("/getVersionFile.htm?version=1.1.0"));
    QList<QByteArray> targets;
    for (int i = 1; i < requests.size(); ++i)
        targets << requests[i].target;
    QCOMPARE(targets, fetched);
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
        {items[0], clientBody}, {items[2], aBody},       {items[3], bBody},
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
    const QByteArray hang = "echo hang-start >> \"$(dirname \"$0\")/../batch.log\"\n"
                            "(sleep 30; echo orphan >> \"$(dirname \"$0\")/../batch.log\") &\nsleep 30\n"
                            "echo hang-end >> \"$(dirname \"$0\")/../batch.log\"\n";
    const QByteArray last = "echo last >> \"$(dirname \"$0\")/../batch.log\"\nexit 3\n";
    server->route("/getVersionFile.htm",
                  answer(standardList("<bats><bat name=\"first.bat\"/><bat name=\"hang.bat\"/><bat name=\"last.bat\"/></bats>")));
    serveFiles(*server);
    for (const auto &bat : {qMakePair(QByteArray("first.bat"), first), qMakePair(QByteArray("hang.bat"), hang),
                            qMakePair(QByteArray("last.bat"), last)})
        server->route("/getVersionStream.htm?path=bats/" + bat.first + "&version=1.1.0", answer(bat.second));

    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = run(server->baseUrl() + QLatin1Char('/'), false, 30000, 700);
    QCOMPARE(outcome.code, 0);
    QVERIFY2(timer.elapsed() < 15000, "the cap must end the hanging batch file");
    QCOMPARE(newFile("batch.log"), QByteArray("first-start\nfirst-end\nhang-start\nlast\n"));
    QTest::qWait(300);
    QVERIFY2(!newFile("batch.log").contains("orphan"), "the cap ends the batch file's whole process group");
    QVERIFY(newFiles().contains("update/hang.bat"));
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

void tst_UpdateWork::fileHash()
{
    QCOMPARE(UpdateWork::fileHash(sandbox->writeFile("x", "abc")), QString::fromLatin1(sha1("abc")));
    QCOMPARE(UpdateWork::fileHash(sandbox->writeFile("empty", "")), QString::fromLatin1(sha1("")));
    QCOMPARE(UpdateWork::fileHash(sandbox->path("missing")), QString());
    QByteArray big(3 * 1024 * 1024 + 17, 'q');
    QCOMPARE(UpdateWork::fileHash(sandbox->writeFile("big", big)), QString::fromLatin1(sha1(big)));
}

QTEST_GUILESS_MAIN(tst_UpdateWork)
#include "tst_updatework.moc"
