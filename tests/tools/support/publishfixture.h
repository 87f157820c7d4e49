#pragma once
// A small client build folder with the names that matter to publish (nested
// folders, Chinese names, a blank, a "+", an empty folder, a file of several
// deflate pieces) and a way to run the real publish program on it.

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class PublishFixture
{
public:
    // Builds the client in <base>/client and stand-ins for the suite's programs,
    // the icon, SPCache and the runtime libraries in <base>/parts.
    explicit PublishFixture(const QString &base);

    QString client() const { return m_base + QStringLiteral("/client"); }
    QString part(const QString &name) const { return m_base + QStringLiteral("/parts/") + name; }

    // Relative path in the client folder -> bytes, for every file written.
    QMap<QString, QByteArray> files() const { return m_files; }
    void addFile(const QString &relative, const QByteArray &data);

    // The options that name the stand-ins, so a run needs no built program.
    QStringList programOptions() const;

    struct Result
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs publish with arguments; program may wrap it (e.g. setpriv ...).
    static Result run(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                      const QStringList &wrapper = QStringList());

    static QByteArray sha1(const QByteArray &data);

    // The bytes a gzip member holds (zlib, which checks its CRC and size), and
    // whether it is one whole member with no name and no time: what the update
    // server may send for a file. ok is false for anything else.
    static QByteArray gunzip(const QByteArray &gzip, bool *ok);

private:
    QString m_base;
    QMap<QString, QByteArray> m_files;
};
