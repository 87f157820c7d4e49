#pragma once
// What both life-cycle tests share: the sandbox with its services, the two
// published releases served by nginx, and the views of the machine that show
// what each program did and that the end state equals the start.

#include "httpserver.h"
#include "sandbox.h"
#include "updateserver.h"

#include <QStringList>

#include <memory>

class LifeCycle
{
public:
    LifeCycle();
    ~LifeCycle();

    // Empty when nginx and its njs module are installed, else a reason to skip.
    static QString missing();
    // A fresh sandbox, the channel and feedback services, a list signing key made
    // by publish keygen, releases 1.0.0 and 2.0.0 published with it (so the
    // installed updater checks signatures) and served by nginx. False with errorString().
    bool setUp();
    QString errorString() const { return error; }

    Sandbox &sandbox() { return *box; }
    HttpServer &services() { return *serviceServer; }
    QString work(const QString &relative) const { return box->path(QStringLiteral("work/") + relative); }
    QString package(const QString &version) const;
    QString accessLog() const { return nginx.accessLog(); }

    // The sandbox's tree without the test's own materials and the folders any Qt
    // program touches in passing.
    QStringList state() const;
    QStringList registryValues() const;
    // The files that nginx served for 2.0.0 since logOffset, as "<path> <status>".
    QStringList streamRequests(qint64 logOffset) const;
    // How 2.0.0 travelled since logOffset, sorted: "signature <status>" per request of
    // the list's signature, and per file "<path> gz" when the bytes sent were those of
    // its .gz, "<path> plain" when it has none and they were the plain file's, else
    // "<path> sent <bytes>".
    QStringList transfers(qint64 logOffset) const;
    // transfers() of an update that checked the signature and fetched changedFiles(),
    // each as its .gz where the release holds one.
    QStringList expectedTransfers() const;
    // The one version folder matching pattern in the product folder, or empty.
    QString versionFolder(const QString &pattern) const;
    // The sample client notes each start: "<time> pid <pid> started <program> ...".
    QStringList clientStarts() const;
    void endClients();
    // The lines that differ between two state()s, apart from the named leftovers
    // (the client's per-user data, the hives, the empty Start-menu, desktop and
    // maker folders).
    static QStringList unexpectedChanges(const QStringList &before, const QStringList &after);

    // What the update to 2.0.0 must download: only the changed files.
    static QStringList changedFiles();
    // The files of release 2.0.0's client build, relative, that the new folder must hold.
    QStringList builtFiles() const;

private:
    bool publish(const QString &release, const QString &version);
    bool makeSigningKey();
    QStringList logLines(qint64 logOffset) const;

    std::unique_ptr<Sandbox> box;
    std::unique_ptr<HttpServer> serviceServer;
    UpdateServer nginx;
    quint16 port = 0;
    QString error;
};
