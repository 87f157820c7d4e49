#pragma once
// The file list that the update server answers for getVersionFile.htm: the notes,
// an optional download prefix, every file with its folder and SHA-1, and the batch
// files in the order they run.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class UpdateList
{
public:
    struct File
    {
        QString path; // "/" for the top folder, "/sub/dir/" below it
        QString name;
        QByteArray hashCode;
        qint64 size = -1; // plain bytes; written as "size", which older updaters ignore
    };

    QString version;
    QString notes;  // rich text, shown by the updater as it is
    QString prefix; // base of the download address; empty: the list's own server
    QList<File> files;
    QStringList bats;

    // The folder part of an archive entry name in the list's form: "a/b/c" gives "/a/b/".
    static QString pathOf(const QString &entryName);
    static QString nameOf(const QString &entryName);

    // The list as UTF-8 XML. No whitespace stands between the items, since the
    // updater takes every child node of "files" and "bats" for an item.
    QByteArray toXml() const;
};
