/*
 * Turns an UpdateList into the XML that the updater reads. pathOf and nameOf split an archive
 * entry name into the list's folder and file parts. toXml writes the update element with its
 * version, the optional note and prefix, then the files and bats elements, which are written even
 * when empty.
 */
#include "updatelist.h"

#include <QXmlStreamWriter>

QString UpdateList::pathOf(const QString &entryName)
{
    const int slash = entryName.lastIndexOf(QLatin1Char('/'));
    // Keeping the slash itself in left() gives the trailing "/": "a/b/c" has its last slash at 3,
    // so left(4) is "a/b/" and the result is "/a/b/"; a name with no slash lies in "/".
    return slash < 0 ? QStringLiteral("/") : QLatin1Char('/') + entryName.left(slash + 1);
}

QString UpdateList::nameOf(const QString &entryName)
{
    // With no slash lastIndexOf gives -1, so mid(0) returns the whole name; a folder entry such as
    // "a/b/" gives an empty name.
    return entryName.mid(entryName.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray UpdateList::toXml() const
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(false);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("update"));
    writer.writeAttribute(QStringLiteral("version"), version);
    if (!notes.isEmpty())
        writer.writeTextElement(QStringLiteral("note"), notes);
    if (!prefix.isEmpty())
        writer.writeTextElement(QStringLiteral("prefix"), prefix);
    writer.writeStartElement(QStringLiteral("files"));
    for (const File &file : files) {
        writer.writeEmptyElement(QStringLiteral("file"));
        writer.writeAttribute(QStringLiteral("path"), file.path);
        writer.writeAttribute(QStringLiteral("name"), file.name);
        writer.writeAttribute(QStringLiteral("hashCode"), QString::fromLatin1(file.hashCode));
        // A negative size, such as the default -1, leaves the attribute out.
        if (file.size >= 0)
            writer.writeAttribute(QStringLiteral("size"), QString::number(file.size));
    }
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("bats"));
    for (const QString &bat : bats) {
        writer.writeEmptyElement(QStringLiteral("bat"));
        writer.writeAttribute(QStringLiteral("name"), bat);
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}
