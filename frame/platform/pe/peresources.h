#pragma once
// The resource tree of a PE image (type -> name -> language -> data), read from a
// resource section and written out as a new one. Entries keep their order, their
// directory headers and their bytes; only what set() changes differs.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

class PeResources
{
public:
    // Gives the bytes of size bytes at rva, or false when they are not in the file.
    using DataReader = std::function<bool(quint32 rva, quint32 size, QByteArray *data)>;

    // One leaf, for listing: type and name are "#<id>" or the string.
    struct Resource
    {
        QString type;
        QString name;
        quint32 language = 0;
        quint32 codePage = 0;
        QByteArray data;
    };

    // The largest section build() writes.
    static constexpr qint64 maxBuiltSize = 0x7FF00000;

    // directory: the section's bytes from the root directory on. False, with
    // errorString(), for a tree that is not three levels deep, reuses a directory,
    // points outside the section or the file, or whose distinct data ranges add up
    // to more than maxDataBytes (ranges that overlap).
    bool read(const QByteArray &directory, const DataReader &reader, qint64 maxDataBytes);

    // Replaces the data of an integer-id resource, or adds it in id order.
    void set(quint16 type, quint16 id, quint16 language, const QByteArray &data);
    // Null when there is no such resource.
    QByteArray value(quint16 type, quint16 id, quint16 language) const;
    QVector<Resource> list() const;

    // The bytes of a section that holds the tree and all its data, for an image that
    // maps it at rva; builtSize() is their number, whatever the rva, or -1 when a
    // table holds more entries than its counts can say. build() is empty when
    // builtSize() is -1 or above maxBuiltSize.
    qint64 builtSize() const;
    QByteArray build(quint32 rva) const;

    QString errorString() const { return m_error; }

private:
    struct Table
    {
        quint32 characteristics = 0;
        quint32 timeDateStamp = 0;
        quint16 majorVersion = 0;
        quint16 minorVersion = 0;
    };
    // An integer id, or a string (index into m_names).
    struct Key
    {
        quint32 id = 0;
        int name = -1;
    };
    struct Language
    {
        Key key;
        quint32 codePage = 0;
        quint32 reserved = 0;
        int blob = -1; // index into m_blobs
    };
    struct Name
    {
        Key key;
        Table table;
        QVector<Language> languages;
    };
    struct Type
    {
        Key key;
        Table table;
        QVector<Name> names;
    };
    struct Layout;
    struct TreeReader;

    template<typename T>
    static int findOrInsert(QVector<T> &entries, quint32 id);
    QString keyText(const Key &key) const;
    Layout layout() const;
    bool fail(const QString &error);

    Table m_root;
    QVector<Type> m_types;
    QVector<QString> m_names;
    QVector<QByteArray> m_blobs;
    QString m_error;
};
