#pragma once
// The images of an icon file (.ico), read through its directory: a little-endian
// header (reserved, type, count) and 16-byte entries that give each image's size
// and file offset. Every entry is checked against the file before use.

#include <QByteArray>
#include <QString>
#include <QVector>

class IconFile
{
public:
    struct Entry
    {
        int width = 0; // 0 stands for 256
        int height = 0;
        int bitCount = 0;
        quint32 offset = 0;
        quint32 size = 0;
    };

    // False, with errorString(), when the file cannot be read, or its directory or
    // any image in it is empty or runs past the end of the file.
    bool load(const QString &fileName);
    bool parse(const QByteArray &data);

    const QVector<Entry> &entries() const { return m_entries; }
    // The bytes of one of entries().
    QByteArray imageData(const Entry &entry) const;
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &error);

    QByteArray m_data;
    QVector<Entry> m_entries;
    QString m_error;
};
