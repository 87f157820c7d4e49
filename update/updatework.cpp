#include "updatework.h"

#include "basewidget.h"
#include "listsignature.h"
#include "localfiles.h"
#include "partfile.h"
#include "pathrules.h"
#include "platform/links.h"
#include "platform/programs.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

QString targetVersion;
QString installPath;
QString newInstallPath;

namespace {

// The name under which every package ships the client, whatever the edition calls it.
const char shippedClient[] = "ZorvaneTK.exe";
// A file list is a few hundred kilobytes; anything far larger is not one. The
// limit holds for the decoded list: a compressed answer can inflate a thousandfold.
const qint64 maxListSize = 32 * 1024 * 1024;
const qint64 readBufferSize = 2 * 1024 * 1024;
// A note is a few paragraphs; a window that lays out megabytes of rich text,
// or a million notes one after another, stops answering. The limit holds for
// one note and for all of a list's notes together.
const int maxNoteLength = 64 * 1024;
// Why we aborted a reply ourselves, for the reason shown to the user.
const char abortReason[] = "zvAbortReason";

// Server texts may use either separator; Windows treats both as one.
QString slashes(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool hasDrive(const QString &text)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return drive.match(text).hasMatch();
}

// True when candidate, once "." and ".." are resolved, names something strictly
// below root. Both use "/" separators.
bool isBelow(const QString &root, const QString &candidate)
{
    const QString base = QDir::cleanPath(root);
    const QString clean = QDir::cleanPath(candidate);
    return clean.size() > base.size() + 1 && clean.startsWith(base + QLatin1Char('/'));
}

// The folder part of a destination: path from its first "/" on.
QString subFolder(const QString &path)
{
    const int slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash);
}

QString installedCopy(const QString &path, const QString &name)
{
    return QDir::fromNativeSeparators(installPath) + slashes(path) + slashes(name);
}

// The installed copy of a listed file as a real path inside the installed folder,
// also when a link in that folder points elsewhere; empty when there is none.
QString installedInside(const QString &path, const QString &name)
{
    const QString root = QFileInfo(QDir::fromNativeSeparators(installPath)).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    const QFileInfo info(installedCopy(path, name));
    const QString real = info.canonicalFilePath();
    return info.isFile() && real.startsWith(root + QLatin1Char('/')) ? real : QString();
}

QString destination(const QString &path, const QString &name)
{
    return QDir::fromNativeSeparators(newInstallPath) + QLatin1Char('/') + subFolder(slashes(path))
           + QLatin1Char('/') + slashes(name);
}

// The new folder is writable by the desktop user between a failed run and its
// retry; a link planted in it must not carry our writes, or our new folders,
// elsewhere. So the path is walked down from the new folder, one level at a time.
bool makeFolderInside(const QString &dir)
{
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(newInstallPath));
    const QString clean = QDir::cleanPath(dir);
    if (clean != root && !clean.startsWith(root + QLatin1Char('/')))
        return false;
    auto realFolder = [](const QString &path) { return QFileInfo(path).isDir() && !Platform::isLink(path); };
    if (!Platform::isLink(root) && !QFileInfo::exists(root))
        QDir().mkpath(root);
    if (!realFolder(root))
        return false;
    QString current = root;
    const QStringList parts = clean.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (!Platform::isLink(current) && !QFileInfo::exists(current))
            QDir().mkdir(current); // another helper thread may make it at the same moment
        if (!realFolder(current))
            return false;
    }
    return true;
}

QString batchDestination(const QString &name)
{
    return QDir::fromNativeSeparators(newInstallPath) + QStringLiteral("/update/") + slashes(name);
}

// An internal entity can expand a few bytes into gigabytes; a file list needs no
// document type declaration at all.
bool hasDoctype(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return true;
        case QXmlStreamReader::StartElement:
            return false;
        default:
            break;
        }
    }
    return false;
}

// A server text for a reason: control characters shown, not obeyed.
QString shown(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (PathRules::hasControl(c))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

// The file as the user knows it: its path inside the new folder.
QString relativeName(const QString &dest)
{
    return QDir::cleanPath(dest).mid(QDir::cleanPath(QDir::fromNativeSeparators(newInstallPath)).size() + 1);
}

QString duration(int ms)
{
    return ms % 1000 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("%1 s").arg(ms / 1000);
}

// Why a finished reply brought nothing usable; empty when it did.
QString replyProblem(QNetworkReply *reply)
{
    const QString ours = reply->property(abortReason).toString();
    if (!ours.isEmpty())
        return ours;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool success = status >= 200 && status <= 299;
    if (status != 0 && !success)
        return QStringLiteral("the server answered %1").arg(status);
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return success ? QString() : QStringLiteral("the server sent no HTTP answer");
}

QString cappedNote(QString note)
{
    if (note.size() <= maxNoteLength)
        return note;
    note.truncate(maxNoteLength);
    if (note.at(note.size() - 1).isHighSurrogate())
        note.chop(1);
    return note + QStringLiteral("\u2026");
}

std::function<void(const QString &)> &copyHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

enum class UpdateWork::Decision { Open, Kept, Copied, Download, CopyFailed };

// What the helper threads settled for each listed file, in list order.
struct UpdateWork::Board
{
    explicit Board(int count)
        : decisions(size_t(count), Decision::Open)
        , details(size_t(count))
    {
    }
    void settle(int i, Decision decision, const QString &detail)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            decisions[size_t(i)] = decision;
            details[size_t(i)] = detail;
        }
        settled.notify_all();
    }
    Decision waitFor(int i)
    {
        std::unique_lock<std::mutex> lock(mutex);
        settled.wait(lock, [&] { return decisions[size_t(i)] != Decision::Open; });
        return decisions[size_t(i)];
    }

    std::vector<Decision> decisions;
    std::vector<QString> details; // the installed copy, or why the copy failed
    std::mutex mutex;
    std::condition_variable settled;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
};

UpdateWork::UpdateWork(const QString &server, QObject *parent)
    : QObject(parent)
    , server(server)
{
}

UpdateWork::~UpdateWork() = default;

QString UpdateWork::fileHash(const QString &path)
{
    return LocalFiles::sha1(path);
}

void UpdateWork::setCopyHook(std::function<void(const QString &)> hook)
{
    copyHook() = std::move(hook);
}

bool UpdateWork::stopped() const
{
    return QThread::currentThread()->isInterruptionRequested();
}

void UpdateWork::fail(int err, const QString &why)
{
    qDebug().noquote() << "update failed:" << why;
    if (stopped())
        return; // the window has let the run go; nobody waits for its end
    emit reason(why);
    emit error(err);
}

QNetworkReply *UpdateWork::get(const QUrl &url, qint64 from)
{
    if (!manager)
        manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Without an Accept-Encoding of ours Qt asks for gzip and inflates the body
    // itself. A range counts the bytes as sent, so the rest of a file is asked
    // for plain.
    if (from > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
        request.setRawHeader("Accept-Encoding", "identity");
    }
    QNetworkReply *reply = manager->get(request);
    // A server that stops sending must not keep the window busy for ever.
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(stallTimeoutMs);
    connect(stall, &QTimer::timeout, reply, [reply, ms = stallTimeoutMs] {
        qDebug() << "no data for too long:" << reply->url().toString();
        reply->setProperty(abortReason, QStringLiteral("nothing arrived for %1").arg(duration(ms)));
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, stall, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::metaDataChanged, stall, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::finished, stall, &QTimer::stop);
    stall->start();
    return reply;
}

void UpdateWork::start(bool isQrn)
{
    query = QStringLiteral("?version=") + targetVersion;
    if (isQrn)
        query += QStringLiteral("&client=qrn");
    const QString listUrl = server + QStringLiteral("getVersionFile.htm") + query;
    qDebug() << "file list:" << listUrl;
    streamUrl = server + QStringLiteral("getVersionStream.htm");

    QNetworkReply *reply = get(QUrl(listUrl, QUrl::TolerantMode));
    // Qt inflates a compressed answer itself; the limit is counted on what it
    // hands us, a buffer at a time, never on the bytes that crossed the network.
    reply->setReadBufferSize(readBufferSize);
    auto body = std::make_shared<QByteArray>();
    auto collect = [reply, body] {
        while (reply->bytesAvailable() > 0 && reply->property(abortReason).isNull()) {
            body->append(reply->read(readBufferSize));
            if (body->size() > maxListSize) {
                reply->setProperty(abortReason, QStringLiteral("it is larger than %1 MB").arg(maxListSize >> 20));
                body->clear();
                reply->abort();
            }
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, collect, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, collect] {
        collect();
        handleListReply(reply, *body);
    }, Qt::DirectConnection);
}

void UpdateWork::handleListReply(QNetworkReply *reply, const QByteArray &body)
{
    reply->deleteLater();
    if (stopped())
        return;
    const QString problem = replyProblem(reply);
    if (!problem.isEmpty()) {
        fail(-1, QStringLiteral("the file list: %1").arg(problem));
        return;
    }
    // The list has arrived; whether it may be used is settled from here on.
    emit pro(10);
    if (!listKeys.isEmpty()) {
        const QString notSigned = checkSignature(body);
        if (!notSigned.isEmpty()) {
            fail(-1, QStringLiteral("the file list is not signed: %1").arg(notSigned));
            return;
        }
    }
    const QString refused = parseList(body);
    if (!refused.isEmpty()) {
        fail(-1, QStringLiteral("the file list: %1").arg(refused));
        return;
    }
    checkFile();
}

// Fetches the list's signature and checks it before a byte of the list is read:
// whoever controls the server or the path must not choose what gets installed.
// Returns why the list is not taken; empty when a configured key verifies it.
QString UpdateWork::checkSignature(const QByteArray &list)
{
    QNetworkReply *reply = get(QUrl(server + QStringLiteral("getVersionSign.htm") + query, QUrl::TolerantMode));
    QByteArray body;
    auto collect = [&] {
        body += reply->read(ListSignature::MaxSignatureFileBytes + 1 - body.size());
        if (body.size() > ListSignature::MaxSignatureFileBytes && reply->property(abortReason).isNull()) {
            reply->setProperty(abortReason, QStringLiteral("the signature is larger than %1 bytes")
                                                .arg(int(ListSignature::MaxSignatureFileBytes)));
            reply->abort();
        }
    };
    awaitReply(reply, collect);
    const QString problem = replyProblem(reply);
    reply->disconnect(this);
    reply->deleteLater();
    if (!problem.isEmpty())
        return QStringLiteral("its signature: %1").arg(problem);
    QString why;
    if (!ListSignature::verify(list, targetVersion, body, listKeys, &why))
        return why.isEmpty() ? QStringLiteral("no signature verifies") : why;
    qDebug() << "the file list's signature verifies";
    return QString();
}

QString UpdateWork::parseList(const QByteArray &xml)
{
    if (hasDoctype(xml))
        return QStringLiteral("it declares a document type");
    QDomDocument document;
    QString message;
    int line = 0;
    if (!document.setContent(xml, false, &message, &line))
        return QStringLiteral("it is not XML (%1, line %2)").arg(message).arg(line);
    const QDomElement root = document.documentElement();
    qDebug() << "list version" << root.attribute(QStringLiteral("version"));

    QString refused;
    auto entries = [&refused](const QDomElement &list) {
        QVector<FileEntry> result;
        for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
            FileEntry entry{item.attribute(QStringLiteral("name")), item.attribute(QStringLiteral("path")),
                            item.attribute(QStringLiteral("hashCode")), QString()};
            if (item.hasAttribute(QStringLiteral("size"))) {
                bool valid = false;
                entry.size = item.attribute(QStringLiteral("size")).toLongLong(&valid);
                if (!valid || entry.size < 0)
                    refused = QStringLiteral("%1%2 has no valid size").arg(shown(entry.path), shown(entry.name));
            }
            result.append(entry);
        }
        return result;
    };
    auto names = [](const QDomElement &list) {
        QStringList result;
        for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
            result.append(item.attribute(QStringLiteral("name")));
        return result;
    };

    int noteBudget = maxNoteLength;
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("files"))
            files += entries(child);
        else if (tag == QLatin1String("plugins"))
            plugins += entries(child);
        else if (tag == QLatin1String("regs"))
            regs += names(child);
        else if (tag == QLatin1String("bats"))
            bats += names(child);
        else if (tag == QLatin1String("prefix"))
            streamUrl = child.firstChild().nodeValue() + QStringLiteral("getVersionStream.htm");
        else if (tag == QLatin1String("note") && noteBudget > 0) {
            const QString note = child.firstChild().nodeValue();
            noteBudget -= qMax(1, note.size());
            emit content(cappedNote(note));
        }
    }
    return refused.isEmpty() ? checkPaths() : refused;
}

// Every path that the list makes must stay inside the new folder, and every
// installed copy it names inside the installed one, before anything is written.
QString UpdateWork::checkPaths() const
{
    const QString newRoot = QDir::fromNativeSeparators(newInstallPath);
    const QString oldRoot = QDir::fromNativeSeparators(installPath);
    for (const FileEntry &entry : files) {
        const QString name = slashes(entry.name);
        // C0 and DEL: no installed name carries them, and publish refuses them.
        if (PathRules::hasControl(entry.path) || PathRules::hasControl(entry.name))
            return QStringLiteral("%1%2 holds a control character").arg(shown(entry.path), shown(entry.name));
        // Such a name would stand where another file's download is resumed from.
        if (name.endsWith(PartFile::tempPath(QString())))
            return QStringLiteral("%1%2 has the name of a temporary file").arg(entry.path, entry.name);
        const bool absolute = name.startsWith(QLatin1Char('/')) || hasDrive(name) || hasDrive(slashes(entry.path));
        if (absolute || !isBelow(newRoot, destination(entry.path, entry.name))
            || (!oldRoot.isEmpty() && !isBelow(oldRoot, installedCopy(entry.path, entry.name))))
            return QStringLiteral("%1%2 leads outside the installation folder").arg(entry.path, entry.name);
    }
    for (const QString &bat : bats) {
        const QString name = slashes(bat);
        if (PathRules::hasControl(bat))
            return QStringLiteral("the batch file %1 holds a control character").arg(shown(bat));
        if (name.startsWith(QLatin1Char('/')) || hasDrive(name) || !isBelow(newRoot, batchDestination(bat)))
            return QStringLiteral("the batch file %1 leads outside the installation folder").arg(bat);
    }
    return QString();
}

void UpdateWork::checkFile()
{
    emit pro(20);
    if (files.isEmpty()) {
        fail(-1, QStringLiteral("the file list names no file"));
        return;
    }
    qDebug() << "listed files:" << files.size();
    // Whether each installed copy is unchanged is settled in downFile, by helper
    // threads that hash and copy while the downloads run.
    todoFiles = files;
    emit pro(30);
    todoBats = bats;
    downFile();
}

void UpdateWork::downFile()
{
    emit pro(40);
    if (!fillFiles())
        return;
    emit pro(70);
    if (!fetchBatches())
        return;
    runBatches();
    if (!stopped())
        emit pro(100);
}

// Helper threads, one per core, settle the listed files in list order: an
// installed copy whose SHA-1 matches is copied at once, while its bytes are still
// cached; every other file is left to this thread, which downloads them in list
// order as soon as each is settled. Hashing, copying and the network so work side
// by side.
bool UpdateWork::fillFiles()
{
    const int count = todoFiles.size();
    Board board(count);
    std::vector<std::thread> helpers;
    for (int i = qBound(1, QThread::idealThreadCount(), 8); i > 0; --i)
        helpers.emplace_back([this, &board] { settleFiles(board); });
    auto joinHelpers = [&] {
        board.stop = true;
        for (std::thread &thread : helpers)
            thread.join();
        helpers.clear();
    };

    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        const Decision decision = board.waitFor(i);
        if (stopped()) {
            ok = false;
        } else if (decision == Decision::CopyFailed) {
            ok = false;
            fail(-2, board.details[size_t(i)]);
        } else if (decision == Decision::Download) {
            ok = downloadEntry(todoFiles.at(i)); // it has reported a failure
        }
    }
    joinHelpers();
    // Only now: the helpers read the list until they are joined.
    for (int i = 0; ok && i < count; ++i) {
        if (board.decisions[size_t(i)] == Decision::Copied)
            todoFiles[i].localCopy = board.details[size_t(i)];
    }
    return ok;
}

// Runs in a helper thread; the board is the only state it shares.
void UpdateWork::settleFiles(Board &board) const
{
    for (int i = board.next++; i < int(board.decisions.size()) && !board.stop; i = board.next++) {
        QString detail;
        const Decision decision = settle(todoFiles.at(i), &detail);
        board.settle(i, decision, detail);
    }
}

// A file that an earlier run of this update (failed, killed) left complete in the
// new folder stays as it is: a plain file, reached without a link, with the
// listed hash. A temporary file never stands under a listed name.
bool UpdateWork::keptInNew(const FileEntry &entry) const
{
    if (entry.hashCode.isEmpty())
        return false;
    const QString dest = destination(entry.path, entry.name);
    const QFileInfo info(dest);
    if (!info.isFile() || Platform::isLink(dest))
        return false;
    const QString root = QFileInfo(QDir::fromNativeSeparators(newInstallPath)).canonicalFilePath();
    if (root.isEmpty() || info.canonicalFilePath() != root + QLatin1Char('/') + relativeName(dest))
        return false;
    if (LocalFiles::sha1(dest) != entry.hashCode)
        return false;
    qDebug() << "kept from an earlier run:" << QDir::toNativeSeparators(dest);
    return true;
}

// Kept; Copied, with detail naming the installed copy; Download; or CopyFailed
// with detail saying what failed.
UpdateWork::Decision UpdateWork::settle(const FileEntry &entry, QString *detail) const
{
    if (keptInNew(entry))
        return Decision::Kept;
    const QString installed = installedInside(entry.path, entry.name);
    if (installed.isEmpty() || LocalFiles::sha1(installed) != entry.hashCode)
        return Decision::Download;
    if (copyHook())
        copyHook()(installed);
    const QString dest = destination(entry.path, entry.name);
    qDebug() << "copy" << QDir::toNativeSeparators(dest);
    if (!makeFolderInside(QFileInfo(dest).absolutePath())) {
        *detail = QStringLiteral("%1: its folder cannot be made inside the new folder").arg(relativeName(dest));
        return Decision::CopyFailed;
    }
    QString message;
    switch (LocalFiles::copy(installed, dest, entry.hashCode, &message)) {
    case LocalFiles::CopyResult::Copied:
        *detail = installed;
        return Decision::Copied;
    case LocalFiles::CopyResult::Changed:
        // The installed file changed after its hash; the server has the listed one.
        return Decision::Download;
    case LocalFiles::CopyResult::Failed:
        break;
    }
    qDebug() << "copy failed:" << QDir::toNativeSeparators(dest) << message;
    *detail = QStringLiteral("%1: %2").arg(relativeName(dest), message);
    return Decision::CopyFailed;
}

bool UpdateWork::downloadEntry(const FileEntry &entry)
{
    const QString url = streamUrl + QStringLiteral("?path=files/") + entry.path + QLatin1Char('/') + entry.name
                        + QStringLiteral("&version=") + targetVersion;
    const QString dest = destination(entry.path, entry.name);
    qDebug() << url << dest;
    const QString relative = relativeName(dest);
    // The protocol carries no modes: a program stays one, and the client always is.
    const bool executable = relative == QLatin1String(shippedClient) || relative == BaseWidget::exe
                            || LocalFiles::isExecutable(installedInside(entry.path, entry.name));
    return downloadFile(url, dest, &entry.hashCode, executable, entry.size);
}

bool UpdateWork::fetchBatches()
{
    for (const QString &bat : qAsConst(todoBats)) {
        if (stopped())
            return false;
        const QString url = streamUrl + QStringLiteral("?path=bats/") + bat + QStringLiteral("&version=") + targetVersion;
        if (!downloadFile(url, batchDestination(bat)))
            return false;
    }
    return true;
}

void UpdateWork::runBatches()
{
    for (const QString &bat : qAsConst(todoBats)) {
        if (stopped())
            return;
        const int code = Platform::runBatchFile(QDir::toNativeSeparators(batchDestination(bat)), batchTimeoutMs);
        qDebug() << "batch" << bat << "ended with" << code;
    }
}

bool UpdateWork::downloadFile(const QString &url, const QString &dest, const QString *expectedHash, bool executable,
                              qint64 limit)
{
    const QString file = relativeName(dest);
    if (!makeFolderInside(QFileInfo(dest).absolutePath())) {
        fail(-2, QStringLiteral("%1: its folder cannot be made inside the new folder").arg(file));
        return false;
    }
    PartFile part(dest);
    // Only a file with a listed hash is taken up again: its end is checked whole.
    const bool resumable = expectedHash && !expectedHash->isEmpty();
    if (!part.open(resumable)) {
        fail(-2, QStringLiteral("%1: %2").arg(file, part.errorString()));
        return false;
    }
    const qint64 resumedFrom = part.size();
    if (resumedFrom > 0)
        qDebug() << "going on with" << QDir::toNativeSeparators(dest) << "from byte" << resumedFrom;
    Transfer got;
    for (int attempt = 0;; ++attempt) {
        got = fetchInto(url, part, limit);
        const bool mismatch = got.why.isEmpty() && expectedHash && part.hash() != *expectedHash;
        if (mismatch) {
            qDebug() << "hash mismatch:" << QDir::toNativeSeparators(dest) << part.hash() << "listed" << *expectedHash;
            got.why = QStringLiteral("the SHA-1 does not match");
        }
        // What an earlier run left may be damaged, or the server may not go on
        // from it: then the whole file once more, from its first byte.
        const bool again = attempt == 0 && resumedFrom > 0 && !stopped() && (mismatch || got.startOver);
        if (!again)
            break;
        qDebug() << "starting over:" << QDir::toNativeSeparators(dest) << got.why;
        if (!part.restart()) {
            got = Transfer{part.errorString()};
            break;
        }
    }
    QString why = got.why;
    if (why.isEmpty() && !part.commit(executable || part.looksExecutable()))
        why = part.errorString();
    if (why.isEmpty())
        return true;
    // A connection that broke leaves its bytes for the retry; closing the window,
    // a wrong file or one that is too large leave nothing.
    if (got.broke && resumable && !stopped() && part.size() > 0)
        part.keep();
    else
        part.discard();
    fail(-2, QStringLiteral("%1: %2").arg(file, why));
    return false;
}

// The rest of the file after what part holds; nothing when the list's size says
// that part is whole already (a run killed between the last byte and the rename).
UpdateWork::Transfer UpdateWork::fetchInto(const QString &url, PartFile &part, qint64 limit)
{
    if (part.size() > 0 && part.size() == limit)
        return Transfer();
    if (limit >= 0 && part.size() > limit && !part.restart())
        return Transfer{part.errorString()};
    return receive(url, part, limit);
}

// Blocks in a local event loop until reply has finished, calling take for every
// piece that arrives and once more at the end. A stop of the thread ends the
// wait and the transfer.
void UpdateWork::awaitReply(QNetworkReply *reply, const std::function<void()> &take)
{
    connect(reply, &QNetworkReply::readyRead, this, take);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished())
        reply->abort(); // the thread is being stopped
    take();
}

// Writes the body of url into part as it arrives: a file may be larger than the
// memory we want to use. When part holds bytes already, only the rest is asked for;
// an answer that is not that rest (206 from the right byte) starts the file again.
UpdateWork::Transfer UpdateWork::receive(const QString &url, PartFile &part, qint64 limit)
{
    const qint64 from = part.size();
    QNetworkReply *reply = get(QUrl(url, QUrl::TolerantMode), from);
    // Without a limit Qt reads the socket as fast as the network gives, and a file
    // that arrives faster than the disk takes it piles up in memory.
    reply->setReadBufferSize(readBufferSize);
    Transfer got;
    bool ours = false;    // we ended the transfer: too large, a write failed
    bool headed = false;  // the answer's status has been looked at
    bool writing = false; // the body is the file (or its rest)
    auto drain = [&] {
        if (!headed && reply->bytesAvailable() > 0) {
            headed = true;
            got.why = takeAnswer(reply, part, from, &writing, &got.startOver);
            ours = !got.why.isEmpty();
        }
        while (got.why.isEmpty() && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(1 << 20);
            // Counted after Qt inflated it: a small compressed body can be huge.
            if (!writing)
                continue;
            if (limit >= 0 && part.size() + chunk.size() > limit)
                got.why = QStringLiteral("it is larger than the %1 bytes the list gives").arg(limit);
            else if (!part.write(chunk.constData(), chunk.size()))
                got.why = part.errorString();
            ours = !got.why.isEmpty();
        }
        if (ours && !reply->isFinished())
            reply->abort();
    };
    awaitReply(reply, drain);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); // 0: no answer
    if (got.why.isEmpty())
        got.why = replyProblem(reply);
    const bool fileAnswer = status == 0 || status == 200 || status == 206;
    got.broke = !ours && fileAnswer && reply->error() != QNetworkReply::NoError;
    if (from > 0 && status == 416)
        got.startOver = true; // the server has nothing after what we hold
    if (!got.why.isEmpty())
        qDebug() << "download failed:" << url << got.why;
    reply->disconnect(this);
    reply->deleteLater();
    return got;
}

// Looks at the answer's status before its first byte is written. Returns why it
// cannot be used; sets writing when its body is (the rest of) the file.
QString UpdateWork::takeAnswer(QNetworkReply *reply, PartFile &part, qint64 from, bool *writing, bool *startOver)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 206 && from > 0) {
        const QByteArray range = reply->rawHeader("Content-Range");
        if (!range.startsWith("bytes " + QByteArray::number(from) + '-')) {
            *startOver = true;
            return QStringLiteral("the server went on from another byte (%1)").arg(QString::fromLatin1(range));
        }
        *writing = true;
    } else if (status == 200) {
        // The whole file, whatever was asked for: begin again.
        if (from > 0 && !part.restart())
            return part.errorString();
        *writing = true;
    }
    return QString();
}
