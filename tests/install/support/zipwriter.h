#pragma once
// Builds ZIP archives byte by byte for tests, so that names, flags, attributes
// and damage can be exactly what a case needs (QuaZip would sanitise them).

#include <QByteArray>
#include <QList>
#include <QString>

class ZipWriter
{
public:
    struct Entry
    {
        QByteArray name; // raw bytes as stored
        QByteArray data;
        bool utf8Flag = false;
        bool deflate = true;
        quint32 unixMode = 0; // stored in the high half of the external attributes
        qint64 declaredSize = -1; // the unpacked size recorded, when it should lie
        QByteArray packed = QByteArray(); // a deflated entry's stored bytes, when not null: a stream that lies
    };

    void add(const Entry &entry) { m_entries.append(entry); }
    void addFile(const QByteArray &name, const QByteArray &data) { add({name, data, false, true, 0, -1}); }
    void addDir(const QByteArray &name) { add({name, QByteArray(), false, false, 0, -1}); }

    // The whole archive.
    QByteArray bytes() const;
    // Where entry index's packed data starts in bytes().
    int dataOffset(int index) const;
    bool save(const QString &path) const;
    // data as the raw deflate stream a deflated entry stores.
    static QByteArray rawDeflate(const QByteArray &data);
    int count() const { return m_entries.size(); }

private:
    QList<Entry> m_entries;
};
