#include "updatework.h"

#include "basewidget.h"
#include "localfiles.h"
#include "partfile.h"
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
#include <mutex>
#include <thread>
#include <vector>

QString targetVersion;
QString installPath;
QString newInstallPath;

namespace {

// The name under which every package ships the client, whatever the edition calls it.
const char shippedClient[] = "ZorvaneTK.exe";
// A file list is a few hundred kilobytes; anything far larger is not one.
const qint64 maxListSize = 32 * 1024 * 1024;
const qint64 readBufferSize = 2 * 1024 * 1024;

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
    auto realFolder = [](const QString &path) {
        const QFileInfo info(path);
        return info.isDir() && !info.isSymLink();
    };
    if (!QFileInfo(root).isSymLink() && !QFileInfo::exists(root))
        QDir().mkpath(root);
    if (!realFolder(root))
        return false;
    QString current = root;
    const QStringList parts = clean.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (!QFileInfo(current).isSymLink() && !QFileInfo::exists(current))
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

} // namespace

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

bool UpdateWork::stopped() const
{
    return QThread::currentThread()->isInterruptionRequested();
}

QNetworkReply *UpdateWork::get(const QUrl &url)
{
    if (!manager)
        manager = new QNetworkAccessManager(this);
    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    // A server that stops sending must not keep the window busy for ever.
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(stallTimeoutMs);
    connect(stall, &QTimer::timeout, reply, [reply] {
        qDebug() << "no data for too long:" << reply->url().toString();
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
    QString listUrl = server + QStringLiteral("getVersionFile.htm?version=") + targetVersion;
    if (isQrn)
        listUrl += QStringLiteral("&client=qrn");
    qDebug() << "file list:" << listUrl;
    streamUrl = server + QStringLiteral("getVersionStream.htm");

    QNetworkReply *reply = get(QUrl(listUrl, QUrl::TolerantMode));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxListSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleListReply(reply); },
            Qt::DirectConnection);
}

void UpdateWork::handleListReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (stopped())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        qDebug() << "file list failed:" << status << reply->errorString();
        emit error(-1);
        return;
    }
    emit pro(10);
    if (!parseList(reply->readAll())) {
        emit error(-1);
        return;
    }
    checkFile();
}

bool UpdateWork::parseList(const QByteArray &xml)
{
    if (hasDoctype(xml)) {
        qDebug() << "file list refused: it declares a document type";
        return false;
    }
    QDomDocument document;
    QString message;
    int line = 0;
    if (!document.setContent(xml, false, &message, &line)) {
        qDebug() << "file list is not XML:" << message << "line" << line;
        return false;
    }
    const QDomElement root = document.documentElement();
    qDebug() << "list version" << root.attribute(QStringLiteral("version"));

    auto entries = [](const QDomElement &list) {
        QVector<FileEntry> result;
        for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
            result.append({item.attribute(QStringLiteral("name")), item.attribute(QStringLiteral("path")),
                           item.attribute(QStringLiteral("hashCode")), QString()});
        return result;
    };
    auto names = [](const QDomElement &list) {
        QStringList result;
        for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
            result.append(item.attribute(QStringLiteral("name")));
        return result;
    };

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
        else if (tag == QLatin1String("note"))
            emit content(child.firstChild().nodeValue());
    }
    return checkPaths();
}

// Every path that the list makes must stay inside the new folder, and every
// installed copy it names inside the installed one, before anything is written.
bool UpdateWork::checkPaths() const
{
    const QString newRoot = QDir::fromNativeSeparators(newInstallPath);
    const QString oldRoot = QDir::fromNativeSeparators(installPath);
    for (const FileEntry &entry : files) {
        const QString name = slashes(entry.name);
        const bool absolute = name.startsWith(QLatin1Char('/')) || hasDrive(name) || hasDrive(slashes(entry.path));
        if (absolute || !isBelow(newRoot, destination(entry.path, entry.name))
            || (!oldRoot.isEmpty() && !isBelow(oldRoot, installedCopy(entry.path, entry.name)))) {
            qDebug() << "file list refused: unsafe path" << entry.path << entry.name;
            return false;
        }
    }
    for (const QString &bat : bats) {
        const QString name = slashes(bat);
        if (name.startsWith(QLatin1Char('/')) || hasDrive(name) || !isBelow(newRoot, batchDestination(bat))) {
            qDebug() << "file list refused: unsafe batch name" << bat;
            return false;
        }
    }
    return true;
}

void UpdateWork::checkFile()
{
    emit pro(20);
    if (files.isEmpty()) {
        qDebug() << "file list names no file";
        emit error(-1);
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
    const QString newRoot = QDir::fromNativeSeparators(newInstallPath);

    // Helper threads, one per core, settle the listed files in list order: an
    // installed copy whose SHA-1 matches is copied at once, while its bytes are
    // still cached; every other file is left to this thread, which downloads them
    // in list order as soon as each is settled. Hashing, copying and the network
    // so work side by side.
    enum Decision { Open, Copied, Download, CopyFailed };
    const int count = todoFiles.size();
    std::vector<Decision> decisions(static_cast<size_t>(count), Open);
    std::vector<QString> localCopies(static_cast<size_t>(count));
    std::mutex mutex;
    std::condition_variable settled;
    std::atomic<int> next(0);
    std::atomic<bool> stop(false);
    const QVector<FileEntry> entries = todoFiles;
    auto helper = [&] {
        for (int i = next++; i < count && !stop; i = next++) {
            const FileEntry &entry = entries.at(i);
            Decision decision = Download;
            const QString installed = installedInside(entry.path, entry.name);
            if (!installed.isEmpty() && LocalFiles::sha1(installed) == entry.hashCode) {
                localCopies[size_t(i)] = installed;
                decision = copyInstalled(installed, destination(entry.path, entry.name)) ? Copied : CopyFailed;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                decisions[size_t(i)] = decision;
            }
            settled.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    for (int i = qBound(1, QThread::idealThreadCount(), 8); i > 0; --i)
        helpers.emplace_back(helper);
    auto joinHelpers = [&] {
        stop = true;
        for (std::thread &thread : helpers)
            thread.join();
        helpers.clear();
    };

    for (int i = 0; i < count; ++i) {
        Decision decision;
        {
            std::unique_lock<std::mutex> lock(mutex);
            settled.wait(lock, [&] { return decisions[size_t(i)] != Open; });
            decision = decisions[size_t(i)];
        }
        if (stopped()) {
            joinHelpers();
            return;
        }
        if (decision == CopyFailed) {
            joinHelpers();
            emit error(-2);
            return;
        }
        if (decision == Copied)
            continue;
        const FileEntry &entry = entries.at(i);
        const QString url = streamUrl + QStringLiteral("?path=files/") + entry.path + QLatin1Char('/') + entry.name
                            + QStringLiteral("&version=") + targetVersion;
        const QString dest = destination(entry.path, entry.name);
        qDebug() << url << dest;
        const QString relative = QDir::cleanPath(dest).mid(QDir::cleanPath(newRoot).size() + 1);
        // The protocol carries no modes: a program stays one, and the client always is.
        const bool executable = relative == QLatin1String(shippedClient) || relative == BaseWidget::exe
                                || LocalFiles::isExecutable(installedInside(entry.path, entry.name));
        if (!downloadFile(url, dest, &entry.hashCode, executable)) {
            joinHelpers();
            return; // downloadFile has reported it
        }
    }
    joinHelpers();
    for (int i = 0; i < count; ++i)
        todoFiles[i].localCopy = localCopies[size_t(i)];

    emit pro(70);

    for (const QString &bat : qAsConst(todoBats)) {
        if (stopped())
            return;
        const QString url = streamUrl + QStringLiteral("?path=bats/") + bat + QStringLiteral("&version=") + targetVersion;
        if (!downloadFile(url, batchDestination(bat)))
            return;
    }
    for (const QString &bat : qAsConst(todoBats)) {
        if (stopped())
            return;
        const int code = Platform::runBatchFile(QDir::toNativeSeparators(batchDestination(bat)), batchTimeoutMs);
        qDebug() << "batch" << bat << "ended with" << code;
    }
    emit pro(100);
}

bool UpdateWork::copyInstalled(const QString &from, const QString &dest)
{
    qDebug() << "copy" << QDir::toNativeSeparators(dest);
    QString message = QStringLiteral("its folder cannot be made inside the new folder");
    if (!makeFolderInside(QFileInfo(dest).absolutePath()) || !LocalFiles::copy(from, dest, &message)) {
        qDebug() << "copy failed:" << QDir::toNativeSeparators(dest) << message;
        return false;
    }
    return true;
}

bool UpdateWork::downloadFile(const QString &url, const QString &dest, const QString *expectedHash, bool executable)
{
    if (!makeFolderInside(QFileInfo(dest).absolutePath())) {
        qDebug() << "cannot make the folder of" << QDir::toNativeSeparators(dest) << "inside the new folder";
        emit error(-2);
        return false;
    }
    PartFile part(dest);
    if (!part.open()) {
        qDebug() << part.errorString();
        emit error(-2);
        return false;
    }

    QNetworkReply *reply = get(QUrl(url, QUrl::TolerantMode));
    // Without a limit Qt reads the socket as fast as the network gives, and a file
    // that arrives faster than the disk takes it piles up in memory.
    reply->setReadBufferSize(readBufferSize);
    bool writeFailed = false;
    // Written as it arrives: a file may be larger than the memory we want to use.
    auto drain = [&] {
        while (!writeFailed && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(1 << 20);
            if (!part.write(chunk.constData(), chunk.size())) {
                writeFailed = true;
                reply->abort();
            }
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished())
        reply->abort(); // the thread is being stopped
    drain();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool received = !writeFailed && reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    if (!received)
        qDebug() << "download failed:" << url << status << (writeFailed ? part.errorString() : reply->errorString());
    reply->disconnect(this);
    reply->deleteLater();

    bool ok = received;
    if (ok && expectedHash && part.hash() != *expectedHash) {
        qDebug() << "hash mismatch:" << QDir::toNativeSeparators(dest) << part.hash() << "listed" << *expectedHash;
        ok = false;
    }
    if (ok && !part.commit(executable || part.looksExecutable())) {
        qDebug() << part.errorString();
        ok = false;
    }
    if (!ok) {
        part.discard();
        emit error(-2);
    }
    return ok;
}
