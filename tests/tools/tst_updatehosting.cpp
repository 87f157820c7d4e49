// The update server of deploy/nginx: a real nginx, rendered by deploy/nginx/serve
// for a prefix of its own on a free loopback port, serving what publish wrote
// (signed, with its .gz files). Requests are built as the updater builds them:
// text joined, then QUrl in tolerant mode.

#include "publishfixture.h"
#include "sandbox.h"
#include "updateserver.h"
#include "updatework.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <signal.h>

// Every slot talks to the one nginx that initTestCase starts, and they all share its access log.
// So each log check either looks for its own request line or reads only what was appended after a
// recorded size.
class tst_UpdateHosting : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void requests_data();
    void requests();
    void encodings_data();
    void encodings();
    void keepsTheConnection();
    void accessLogNamesEachFile();
    void theUpdaterFetchesTheRelease_data();
    void theUpdaterFetchesTheRelease();

private:
    // What get() keeps of an answer. status stays 0 when no HTTP response arrived, so a timeout or
    // refused connection shows up as a status mismatch.
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QByteArray contentEncoding;
        QByteArray vary;
    };
    // Without acceptEncoding, Qt asks for gzip itself and inflates the answer.
    Reply get(const QString &target, const QByteArray &acceptEncoding = QByteArray(), const QByteArray &range = QByteArray());
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<PublishFixture> fixture;
    UpdateServer server;
    QNetworkAccessManager network;
    // The folder of the signed 2.0.0 release (out/updates/2.0.0); every expected body is read from
    // a file below it.
    QString release;
    // Handed to the server as its prefix; it lies inside the sandbox, so it goes away when the
    // sandbox does.
    QString prefix;
    quint16 port = 0;
};

void tst_UpdateHosting::initTestCase()
{
    // A non-empty text names what the environment lacks, and the whole test case is then skipped
    // instead of failed.
    const QString missing = UpdateServer::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));

    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    fixture.reset(new PublishFixture(sandbox->path(QStringLiteral("work"))));
    // An extra top-level file whose name has Chinese characters and a blank; the 'Chinese name
    // with a blank' row fetches it.
    fixture->addFile(QStringLiteral("说明 全部.txt"), QStringLiteral("顶层说明\n").toUtf8());
    const QString edition = sandbox->writeFile(QStringLiteral("work/quorrin.ini"), "[info]\nthird=Quorrin\n");
    // Passed to publish with --bat; the server returns it through path=bats/first.bat, and the
    // updater test finds it in the new folder's update subfolder.
    const QString bat = sandbox->writeFile(QStringLiteral("work/first.bat"), "echo first\r\n");
    const QString out = sandbox->path(QStringLiteral("out"));
    const QString keys = sandbox->path(QStringLiteral("keys"));
    // keygen must run first, because the signed publish below reads list-signing.key from the
    // folder it writes.
    QCOMPARE(PublishFixture::run({QStringLiteral("keygen"), QStringLiteral("--out"), keys}).exitCode, 0);
    const PublishFixture::Result published = PublishFixture::run(
        fixture->programOptions()
        + QStringList{QStringLiteral("--out"), out, QStringLiteral("--edition"), edition, QStringLiteral("--icon"),
                      fixture->part(QStringLiteral("ZV.ico")), QStringLiteral("--bat"), bat, QStringLiteral("--sign-key"),
                      keys + QStringLiteral("/list-signing.key"), fixture->client(), QStringLiteral("2.0.0")});
    QVERIFY2(published.exitCode == 0, published.err.constData());
    // An older version published without signing.
    const PublishFixture::Result unsigned_ = PublishFixture::run(
        fixture->programOptions() + QStringList{QStringLiteral("--out"), out, fixture->client(), QStringLiteral("1.0.0")});
    QVERIFY2(unsigned_.exitCode == 0, unsigned_.err.constData());
    release = out + QStringLiteral("/updates/2.0.0");
    // A link planted in the tree must not be followed.
    QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), release + QStringLiteral("/files/leak")));

    // The port is fixed before start renders the server for it; base() builds every URL from the
    // same value.
    port = UpdateServer::freePort();
    prefix = sandbox->path(QStringLiteral("nginx"));
    // Serves the updates folder that holds both versions; errorString explains a failed start.
    QVERIFY2(server.start(out + QStringLiteral("/updates"), prefix, port), qPrintable(server.errorString()));
}

void tst_UpdateHosting::cleanupTestCase()
{
    // nginx is stopped before the sandbox holding its prefix and the served files is deleted.
    server.stop();
    fixture.reset();
    sandbox.reset();
}

tst_UpdateHosting::Reply tst_UpdateHosting::get(const QString &target, const QByteArray &acceptEncoding, const QByteArray &range)
{
    // The target is joined to base() as plain text and parsed in tolerant mode, as the updater
    // does, so blanks, Chinese characters and + are encoded by QUrl rather than escaped here.
    QNetworkRequest request(QUrl(base() + target, QUrl::TolerantMode));
    // An explicit Accept-Encoding replaces Qt's own, so Qt leaves a gzip answer compressed and
    // body holds the raw .gz bytes.
    if (!acceptEncoding.isEmpty())
        request.setRawHeader("Accept-Encoding", acceptEncoding);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    // Owned here, so the reply is deleted on return whether it finished or timed out.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    // A 10 s limit: if the reply never finishes, the loop still returns and the reply reads as
    // status 0.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply result;
    // The HTTP status, or 0 when no response line was received.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.contentEncoding = reply->rawHeader("Content-Encoding");
    result.vary = reply->rawHeader("Vary");
    return result;
}

void tst_UpdateHosting::requests_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("file"); // below the release; empty: no body checked

    // The updater's stream request: "?path=files/" + path + "/" + name + "&version=" + version.
    auto stream = [](const QString &path, const QString &name, const QString &version = QStringLiteral("2.0.0")) {
        // For example, stream("/", "ZorvaneTK.exe") gives
        // getVersionStream.htm?path=files//ZorvaneTK.exe&version=2.0.0. The path starts and ends
        // with / and is joined between two more slashes, so the query holds doubled slashes.
        return QStringLiteral("getVersionStream.htm?path=files/") + path + QLatin1Char('/') + name
               + QStringLiteral("&version=") + version;
    };
    // The client parameter picks list.xml or list-qrn.xml; an unknown client or version has no
    // list to serve, hence 404.
    QTest::newRow("list") << "getVersionFile.htm?version=2.0.0" << 200 << "list.xml";
    QTest::newRow("client=qrn list") << "getVersionFile.htm?version=2.0.0&client=qrn" << 200 << "list-qrn.xml";
    QTest::newRow("unknown client") << "getVersionFile.htm?version=2.0.0&client=abc" << 404 << "";
    QTest::newRow("unknown version") << "getVersionFile.htm?version=9.9.9" << 404 << "";
    QTest::newRow("no version") << "getVersionFile.htm" << 404 << "";
    // A version holding .. is refused with 403 instead of being looked up, so this row differs
    // from the unknown version's 404.
    QTest::newRow("version climbs out") << "getVersionFile.htm?version=../2.0.0" << 403 << "";
    QTest::newRow("top file") << stream("/", "ZorvaneTK.exe") << 200 << "files/ZorvaneTK.exe";
    QTest::newRow("Chinese name with a blank") << stream("/", "说明 全部.txt") << 200 << "files/说明 全部.txt";
    QTest::newRow("Chinese folder file") << stream("/resources/", "说明.txt") << 200 << "files/resources/说明.txt";
    // The + must reach the file name as a plus, not as a blank, or the 200 and the body would not
    // match.
    QTest::newRow("nested, blank and plus") << stream("/sub/dir/", "深层 数据+1.dat") << 200 << "files/sub/dir/深层 数据+1.dat";
    QTest::newRow("batch file") << "getVersionStream.htm?path=bats/first.bat&version=2.0.0" << 200 << "bats/first.bat";
    QTest::newRow("file of an unknown version") << stream("/", "ZorvaneTK.exe", "9.9.9") << 404 << "";
    QTest::newRow("missing file") << stream("/", "absent.dll") << 404 << "";
    QTest::newRow("dot-dot to the list") << "getVersionStream.htm?path=files/../list.xml&version=2.0.0" << 403 << "";
    QTest::newRow("dot-dot out of the tree") << "getVersionStream.htm?path=files/../../../../etc/passwd&version=2.0.0" << 403 << "";
    // The same climb, fully percent-escaped, must still be refused, so the check has to apply
    // after decoding.
    QTest::newRow("encoded dot-dot") << "getVersionStream.htm?path=files%2F%2E%2E%2F%2E%2E%2F2.0.0%2Flist.xml&version=2.0.0" << 403 << "";
    QTest::newRow("absolute path") << "getVersionStream.htm?path=/etc/passwd&version=2.0.0" << 403 << "";
    QTest::newRow("backslash") << "getVersionStream.htm?path=files\\..\\list.xml&version=2.0.0" << 403 << "";
    QTest::newRow("outside files and bats") << "getVersionStream.htm?path=list.xml&version=2.0.0" << 403 << "";
    // Escapes that do not decode to a whole name are refused, not looked up.
    QTest::newRow("malformed escape") << "getVersionStream.htm?path=files/%E8%AF&version=2.0.0" << 403 << "";
    QTest::newRow("link in the tree") << stream("/", "leak") << 403 << "";
    // The release tree cannot be reached by its own path; only the .htm entry points serve files.
    QTest::newRow("any other path") << "2.0.0/list.xml" << 404 << "";
    QTest::newRow("signature") << "getVersionSign.htm?version=2.0.0" << 200 << "list.xml.sig";
    QTest::newRow("client=qrn signature") << "getVersionSign.htm?version=2.0.0&client=qrn" << 200 << "list-qrn.xml.sig";
    // 1.0.0 was published unsigned, so its list exists but its .sig does not.
    QTest::newRow("signature of an unsigned version") << "getVersionSign.htm?version=1.0.0" << 404 << "";
    QTest::newRow("signature of an unknown version") << "getVersionSign.htm?version=9.9.9" << 404 << "";
    QTest::newRow("signature, unknown client") << "getVersionSign.htm?version=2.0.0&client=abc" << 404 << "";
    QTest::newRow("signature, no version") << "getVersionSign.htm" << 404 << "";
    QTest::newRow("signature, version climbs out") << "getVersionSign.htm?version=../2.0.0" << 403 << "";
    QTest::newRow("signature, encoded climb") << "getVersionSign.htm?version=..%2F2.0.0" << 403 << "";
    // A location the server keeps for its own use answers 404 when it is requested directly.
    QTest::newRow("the plain-range location from outside") << ".zv-plain-range?path=files/logs/render.log&version=2.0.0" << 404 << "";
}

void tst_UpdateHosting::requests()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, file);

    // No Accept-Encoding is given, so Qt inflates any gzip answer and the body compares to the
    // plain file.
    const Reply reply = get(target);
    QCOMPARE(reply.status, status);
    // Rows without a file only check the status.
    if (file.isEmpty())
        return;
    QFile expected(release + QLatin1Char('/') + file);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(reply.body, expected.readAll());
    // Lists must be sent as text/xml; the content type of other files is not checked.
    if (file.endsWith(QLatin1String(".xml")))
        QVERIFY2(reply.contentType.startsWith("text/xml"), reply.contentType.constData());
}

void tst_UpdateHosting::encodings_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("file");     // below the release: what the body must be
    QTest::addColumn<int>("offset");       // from where in that file
    QTest::addColumn<QByteArray>("encoding");

    // Doubled slashes, as the updater builds them. render.log is published with a .gz beside it;
    // the client executable has none.
    const QString log = QStringLiteral("getVersionStream.htm?path=files//logs//render.log&version=2.0.0");
    const QString client = QStringLiteral("getVersionStream.htm?path=files//ZorvaneTK.exe&version=2.0.0");
    const QString logFile = QStringLiteral("files/logs/render.log");
    // The expected body is the .gz file itself, because the explicit Accept-Encoding keeps Qt from
    // inflating it.
    QTest::newRow("file with a .gz, gzip accepted") << log << QByteArray("gzip, deflate") << QByteArray() << 200 << logFile + ".gz" << 0 << QByteArray("gzip");
    QTest::newRow("file with a .gz, gzip not accepted") << log << QByteArray("identity") << QByteArray() << 200 << logFile << 0 << QByteArray();
    QTest::newRow("file without a .gz, gzip accepted") << client << QByteArray("gzip") << QByteArray() << 200 << "files/ZorvaneTK.exe" << 0 << QByteArray();
    QTest::newRow("list, gzip accepted") << "getVersionFile.htm?version=2.0.0" << QByteArray("gzip") << QByteArray() << 200 << "list.xml.gz" << 0 << QByteArray("gzip");
    QTest::newRow("batch file") << "getVersionStream.htm?path=bats/first.bat&version=2.0.0" << QByteArray("gzip") << QByteArray() << 200 << "bats/first.bat" << 0 << QByteArray();
    // A resumed download counts bytes of the plain file, whatever it accepts.
    QTest::newRow("range, gzip accepted") << log << QByteArray("gzip, deflate") << QByteArray("bytes=100000-") << 206 << logFile << 100000 << QByteArray();
    // A start at 100000 must lie inside the plain log for a 206; the body is the plain file from
    // that byte on.
    QTest::newRow("range, gzip not accepted") << log << QByteArray("identity") << QByteArray("bytes=100000-") << 206 << logFile << 100000 << QByteArray();
    QTest::newRow("range of a file without a .gz") << client << QByteArray("gzip") << QByteArray("bytes=5000-") << 206 << "files/ZorvaneTK.exe" << 5000 << QByteArray();
    // A start beyond the file's size gives 416, with no body check.
    QTest::newRow("range past the end") << log << QByteArray("gzip") << QByteArray("bytes=99999999-") << 416 << "" << 0 << QByteArray();
    // Refusals and unknown versions keep their usual status even when a Range header is sent.
    QTest::newRow("range, version climbs out") << "getVersionStream.htm?path=files/logs/render.log&version=../2.0.0" << QByteArray("gzip") << QByteArray("bytes=10-") << 403 << "" << 0 << QByteArray();
    QTest::newRow("range, path climbs out") << "getVersionStream.htm?path=files/../list.xml&version=2.0.0" << QByteArray("gzip") << QByteArray("bytes=10-") << 403 << "" << 0 << QByteArray();
    QTest::newRow("range, unknown version") << "getVersionStream.htm?path=files/logs/render.log&version=9.9.9" << QByteArray("gzip") << QByteArray("bytes=10-") << 404 << "" << 0 << QByteArray();
}

// gzip_static sends publish's .gz only for a whole file to a client that accepts
// gzip; a range always counts bytes of the plain file.
void tst_UpdateHosting::encodings()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QString, file);
    QFETCH(int, offset);
    QFETCH(QByteArray, encoding);

    const Reply reply = get(target, acceptEncoding, range);
    QCOMPARE(reply.status, status);
    if (file.isEmpty())
        return;
    QFile expected(release + QLatin1Char('/') + file);
    QVERIFY2(expected.open(QIODevice::ReadOnly), qPrintable(file));
    // Seeking to the range start makes the rest of the file the expected body; whole-file rows use
    // offset 0.
    QVERIFY(expected.seek(offset));
    QVERIFY(reply.body == expected.readAll());
    // An empty encoding is expected for every plain or ranged answer; gzip only for a whole .gz
    // answer.
    QCOMPARE(reply.contentEncoding, encoding);
    // Caches must keep the two forms of a file apart.
    if (status == 200 && target.contains(QLatin1String("render.log")))
        QVERIFY2(reply.vary.contains("Accept-Encoding"), reply.vary.constData());
}

// Two requests on one connection, the second sent only after the first answer.
void tst_UpdateHosting::keepsTheConnection()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(5000));
    // A bare HTTP/1.1 request without Connection: close, so the server is free to keep the socket
    // open.
    const QByteArray request = "GET /getVersionFile.htm?version=2.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int round = 0; round < 2; ++round) {
        socket.write(request);
        QByteArray answer;
        // An answer may arrive in several reads. The loop collects until the list's closing tag
        // appears, or until 5 s pass with no new data.
        while (!answer.contains("</update>") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(200).constData());
        QVERIFY(answer.contains("Connection: keep-alive"));
        // The socket must still be connected after each answer, so the second round goes out on
        // the same connection.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }
}

// What a life-cycle test reads to see which files an update fetched.
void tst_UpdateHosting::accessLogNamesEachFile()
{
    // config/client.ini is part of the release; the doubled slashes match what the updater sends.
    QCOMPARE(get(QStringLiteral("getVersionStream.htm?path=files//config//client.ini&version=2.0.0")).status, 200);
    // The log line may be written after the answer is sent, so this waits up to 5 s for the file
    // to have content.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(server.accessLog()).size() > 0, 5000);
    QFile log(server.accessLog());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The logged request line keeps the target exactly as sent, doubled slashes included, followed
    // by the status.
    QVERIFY(log.readAll().contains("\"GET /getVersionStream.htm?path=files//config//client.ini&version=2.0.0 HTTP/1.1\" 200 "));
}

void tst_UpdateHosting::theUpdaterFetchesTheRelease_data()
{
    QTest::addColumn<bool>("isQrn");
    QTest::newRow("standard list") << false;
    QTest::newRow("client=qrn list") << true;
}

// The real updater worker against this server: every listed file lands in the new
// folder, and only what differs from the installed folder is downloaded.
void tst_UpdateHosting::theUpdaterFetchesTheRelease()
{
    QFETCH(bool, isQrn);
    // Each row gets its own installed and fresh folders, so the two rows never see each other's
    // files.
    const QString tag = isQrn ? QStringLiteral("qrn") : QStringLiteral("std");
    const QString installed = sandbox->path(QStringLiteral("installed-") + tag);
    const QString fresh = sandbox->path(QStringLiteral("fresh-") + tag);
    // Installed: one file unchanged, one changed, the rest missing.
    QVERIFY(!sandbox->writeFile(installed + QStringLiteral("/config/client.ini"), fixture->files().value(QStringLiteral("config/client.ini"))).isEmpty());
    // Different bytes from the release, so this file must be downloaded.
    QVERIFY(!sandbox->writeFile(installed + QStringLiteral("/resources/说明.txt"), "older notes").isEmpty());
    // The folders and the version of the update are set before the worker starts.
    installPath = QDir::toNativeSeparators(installed);
    newInstallPath = QDir::toNativeSeparators(fresh);
    targetVersion = QStringLiteral("2.0.0");
    // Only log lines after this size are examined, since the earlier slots and the other row have
    // already logged.
    const qint64 logBefore = QFileInfo(server.accessLog()).size();

    // 1 means still running. A progress of 100 sets 0, an error signal sets its code, and the wait
    // below ends once the value is 0 or less.
    int outcome = 1;
    QThread thread;
    // Created without a parent so it can move to the thread; finished then schedules its deletion
    // inside that thread.
    auto *work = new UpdateWork(base());
    work->setBatchTimeout(2000);
    work->moveToThread(&thread);
    connect(&thread, &QThread::finished, work, &QObject::deleteLater);
    // this is the context object, so both lambdas run in the test thread and outcome is only
    // touched there.
    connect(work, &UpdateWork::pro, this, [&outcome](int value) { outcome = value == 100 ? 0 : outcome; });
    connect(work, &UpdateWork::error, this, [&outcome](int err) { outcome = err; });
    thread.start();
    // Called by name across threads, so the call is queued and start runs in the worker thread.
    QMetaObject::invokeMethod(work, "start", Q_ARG(bool, isQrn));
    QTRY_VERIFY_WITH_TIMEOUT(outcome <= 0, 30000);
    // quit followed by wait lets the thread end and run the pending deleteLater before thread goes
    // out of scope.
    thread.quit();
    thread.wait();
    QCOMPARE(outcome, 0);
    QVERIFY(QFileInfo::exists(fresh + QStringLiteral("/update/first.bat")));

    QDirIterator it(release + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
    int compared = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        // release.size() + 7 skips "/files/", which is 7 characters; for example,
        // <release>/files/logs/render.log becomes logs/render.log.
        const QString relative = file.mid(release.size() + 7);
        // The planted link and the .gz companions are not files the updater installs, so they are
        // left out of the count.
        if (relative == QLatin1String("leak") || relative.endsWith(QLatin1String(".gz")))
            continue;
        QFile expected(file), got(fresh + QLatin1Char('/') + relative);
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QVERIFY2(got.open(QIODevice::ReadOnly), qPrintable(relative));
        QVERIFY2(got.readAll() == expected.readAll(), qPrintable(relative));
        ++compared;
    }
    QCOMPARE(compared, fixture->files().size() + 3); // with update.exe, uninstall.exe and service.ini

    QFile log(server.accessLog());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.seek(logBefore));
    const QByteArray requests = log.readAll();
    // The list is fetched exactly once per update.
    QCOMPARE(requests.count("GET /getVersionFile.htm"), 1);
    QVERIFY(!requests.contains("client.ini"));
    // The changed file under resources is fetched, and logged under the escaped name the updater
    // sends.
    QVERIFY(requests.contains("GET /getVersionStream.htm?path=files//resources//%E8%AF%B4%E6%98%8E.txt&version=2.0.0 HTTP/1.1\" 200"));
    // The log has one line per request, so equal counts mean every request of this row was
    // answered 200.
    QCOMPARE(requests.count(" 200 "), requests.count("\n"));
    // The large text file travelled as its .gz: the bytes sent are the .gz's size.
    const QByteArray logLine = "GET /getVersionStream.htm?path=files//logs//render.log&version=2.0.0 HTTP/1.1\" 200 ";
    const int at = requests.indexOf(logLine);
    QVERIFY(at >= 0);
    // In the log line, the field right after the status is the number of bytes sent.
    const QByteArray sent = requests.mid(at + logLine.size()).split(' ').value(0);
    QCOMPARE(sent.toLongLong(), QFileInfo(release + QStringLiteral("/files/logs/render.log.gz")).size());
}

QTEST_GUILESS_MAIN(tst_UpdateHosting)
#include "tst_updatehosting.moc"
