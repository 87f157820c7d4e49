#pragma once
// A PE32 or PE32+ executable read from its bytes, with its resource tree open for
// change, and written out whole again with the resource section rebuilt and every
// header that depends on it made consistent.

#include "peresources.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;

class PeImage
{
public:
    // False, with errorString(), when data is not a PE image this class can rewrite
    // safely: bad or truncated headers, sections out of order or past the end, no
    // resources, resources sharing their section (or the room after it) with other
    // data, data directories or the entry point outside the image. data is not
    // copied; it must stay unchanged while the object is used.
    bool read(const QByteArray &data);

    PeResources &resources() { return m_resources; }
    const PeResources &resources() const { return m_resources; }

    // The whole file again, with the current resources (see peimage.cpp for where
    // they go), an Authenticode certificate removed and the checksum recomputed.
    // Streams from the bytes given to read(): only headers and resources are copied.
    bool write(QIODevice *device);
    bool write(QByteArray *out);

    QString errorString() const { return m_error; }

    // The PE header checksum of a file whose checksum field is zero.
    static quint32 checksum(const QByteArray &file);

private:
    struct Section
    {
        qint64 header = 0; // file offset of its section table entry
        quint32 virtualSize = 0;
        quint32 virtualAddress = 0;
        quint32 rawSize = 0;
        quint32 rawPointer = 0;
        quint32 characteristics = 0;
        // What the loader maps: VirtualSize, or SizeOfRawData when that is zero.
        quint32 span() const { return virtualSize ? virtualSize : rawSize; }
    };

    struct Layout;
    class Pieces;

    bool readHeaders(int *sectionCount, int *optionalSize);
    bool readSectionTable(int sectionCount, int optionalSize);
    bool findResourceSection();
    bool checkResourcesStandAlone();
    bool readResources();
    bool readRva(quint32 rva, quint32 size, QByteArray *data) const;
    qint64 directory(quint32 index) const; // file offset of a data directory entry

    bool planLayout(Layout *layout);
    void placeResourceSection(Layout *layout) const;
    void findCertificate(Layout *layout) const;
    QByteArray patchedHeaders(const Layout &layout) const;
    void moveSectionEntry(QByteArray *headers, QVector<Section> *sections, const Layout &layout) const;
    void patchOptionalHeader(QByteArray *headers, const QVector<Section> &sections, const Layout &layout) const;
    QByteArray relocatedDebugEntries(const Layout &layout, qint64 *at) const;
    Pieces pieces(const Layout &layout, const QByteArray &headers, const QByteArray &resources,
                  const QByteArray &debug, qint64 debugAt) const;
    bool fail(const QString &error);

    QByteArray m_data;
    qint64 m_coff = 0;
    qint64 m_optional = 0;
    qint64 m_directories = 0;
    quint32 m_directoryCount = 0;
    quint32 m_sectionAlignment = 0;
    quint32 m_fileAlignment = 0;
    QVector<Section> m_sections;
    int m_resourceSection = -1;
    qint64 m_headersEnd = 0; // end of the section table
    qint64 m_rawEnd = 0;
    PeResources m_resources;
    QString m_error;
};
