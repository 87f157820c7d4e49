#pragma once
// The updater's worker. On its own thread it asks the update server for the file
// list of targetVersion, fills newInstallPath from it (copying installed files that
// are unchanged, downloading and checking the others) and runs the listed batch
// files. A run ends in exactly one of error(-1) (file list), error(-2) (a file) or
// pro(100); each error is preceded by reason(), which says why in a short text.
// A run that its thread stops emits nothing more.

#include <QObject>
#include <QString>
#include <QList>
#include <QStringList>
#include <QVector>

#include <functional>

class PartFile;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Set once by the program before the worker thread starts; only read afterwards.
extern QString targetVersion;  // the version to install, from the command line
extern QString installPath;    // the installed version folder, native separators
extern QString newInstallPath; // the new sibling version folder, native separators

class UpdateWork : public QObject
{
    Q_OBJECT
public:
    struct FileEntry
    {
        QString name;
        QString path;     // the folder part; "/" stands for the top folder
        QString hashCode; // 40 lower-case hex digits
        QString localCopy; // the installed file, when identical
        qint64 size = -1;  // the most bytes a download may bring; -1: no limit
    };

    // server: the update server's base address, ending in "/".
    explicit UpdateWork(const QString &server, QObject *parent = nullptr);
    ~UpdateWork() override;

    // A request fails when no byte arrives for this long.
    void setStallTimeout(int ms) { stallTimeoutMs = ms; }
    // Each batch file is ended after this long.
    void setBatchTimeout(int ms) { batchTimeoutMs = ms; }

    // With keys, a list is used only when its signature (getVersionSign.htm)
    // verifies under one of them for targetVersion; otherwise the run ends with
    // error(-1) before anything is written. An empty entry stands for a key that
    // is configured but unreadable: it verifies nothing. No keys: lists unsigned.
    void setListKeys(const QList<QByteArray> &keys) { listKeys = keys; }

    // Lower-case hex SHA-1 of the file; "" when it cannot be read.
    static QString fileHash(const QString &path);

    // Tests only: called in a helper thread with an installed file whose hash
    // matched, just before it is copied.
    static void setCopyHook(std::function<void(const QString &installed)> hook);

    Q_INVOKABLE void start(bool isQrn);

signals:
    void error(int err);
    void pro(int pro);
    void content(QString note);
    // Why the run fails, sent just before error().
    void reason(QString why);

private:
    enum class Decision;
    struct Board;

    void fail(int err, const QString &why);
    void handleListReply(QNetworkReply *reply, const QByteArray &body);
    // Each returns why the list is refused; empty when it is not.
    QString parseList(const QByteArray &xml);
    QString checkSignature(const QByteArray &list);
    QString checkPaths() const;
    void checkFile();
    void downFile();
    bool fillFiles();
    void settleFiles(Board &board) const;
    Decision settle(const FileEntry &entry, QString *detail) const;
    bool keptInNew(const FileEntry &entry) const;
    bool downloadEntry(const FileEntry &entry);
    bool fetchBatches();
    void runBatches();
    // Fetches url into dest under a temporary name; dest appears only when the
    // body arrived whole, within limit bytes (-1: any) and, with a non-null
    // expectedHash, matched it. Otherwise fails the run with error(-2). With a
    // hash, a temporary file that an earlier run left is gone on from, and one
    // whose connection broke is left for the next run.
    bool downloadFile(const QString &url, const QString &dest, const QString *expectedHash = nullptr,
                      bool executable = false, qint64 limit = -1);
    struct Transfer
    {
        QString why;            // empty when the body came whole
        bool broke = false;     // the connection failed mid-way: what arrived is good
        bool startOver = false; // the server did not go on from what part holds
    };
    Transfer fetchInto(const QString &url, PartFile &part, qint64 limit);
    Transfer receive(const QString &url, PartFile &part, qint64 limit);
    static QString takeAnswer(QNetworkReply *reply, PartFile &part, qint64 from, bool *writing, bool *startOver);
    // from > 0 asks for the rest of a file after that many bytes.
    QNetworkReply *get(const QUrl &url, qint64 from = 0);
    void awaitReply(QNetworkReply *reply, const std::function<void()> &take);
    bool stopped() const;

    QString server;
    QString query; // "?version=..." and the client, as the list was asked for
    QList<QByteArray> listKeys;
    QNetworkAccessManager *manager = nullptr;
    QVector<FileEntry> files;
    QVector<FileEntry> plugins;
    QStringList regs;
    QStringList bats;
    QVector<FileEntry> todoFiles;
    QStringList todoBats;
    QString streamUrl;
    int stallTimeoutMs = 30000;
    int batchTimeoutMs = 30000;
};
