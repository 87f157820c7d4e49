/*
 * Reads a PE resource directory (type, name and language levels) out of raw section bytes into an
 * editable tree, and builds a new section from that tree. TreeReader walks the tables depth first
 * through readTable, giving each level its own handler, and stores name strings and data blobs in
 * the shared m_names and m_blobs vectors, which Key::name and Language::blob index. layout() gives
 * every table, data entry, string and blob an offset, and build() fills a zeroed buffer at those
 * offsets. read() must succeed, or the tree must be filled through set(), before build() has
 * anything to write.
 */
#include "peresources.h"

#include <QHash>
#include <QSet>
#include <QtEndian>

#include <cstring>

namespace {

// In a name field this bit marks a string offset, and in a target field it marks a subtable; the
// low 31 bits hold the offset.
constexpr quint32 highBit = 0x80000000u;
// Offsets inside a directory table, one of its entries and a data entry.
enum TableField {
    TableCharacteristics = 0,
    TableTimeDateStamp = 4,
    TableMajorVersion = 8,
    TableMinorVersion = 10,
    TableNamedEntries = 12,
    TableIdEntries = 14,
    TableSize = 16,
};
enum EntryField { EntryName = 0, EntryTarget = 4, EntrySize = 8 };
enum DataEntryField { DataRva = 0, DataSize = 4, DataCodePage = 8, DataReserved = 12, DataEntrySize = 16 };

quint16 u16(const char *p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char *p) { return qFromLittleEndian<quint32>(p); }
void put16(char *p, quint16 v) { qToLittleEndian<quint16>(v, p); }
void put32(char *p, quint32 v) { qToLittleEndian<quint32>(v, p); }

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16.
qint64 align8(qint64 v) { return (v + 7) & ~qint64(7); }

} // namespace

// The reader walks the tree once; sharing of directories is refused and sharing of
// strings and data is kept shared, so hostile offsets cannot multiply the work or
// the output beyond the size of the input.
struct PeResources::TreeReader
{
    // Called for each entry of a table: its key, whether it points to a table, and where.
    using EntryHandler = std::function<bool(const Key &, bool, quint32)>;

    // The resource directory bytes; every offset in the tree is relative to their start.
    const QByteArray &section;
    const PeResources::DataReader &reader;
    // Cap on the summed size of distinct blobs, checked as each new blob is read.
    qint64 maxDataBytes;
    // Owned by PeResources; the index of each appended string becomes Key::name.
    QVector<QString> &names;
    QVector<QByteArray> &blobs;
    // Offsets of tables already entered; a second visit means a cycle or a shared subtree and is
    // refused.
    QSet<quint32> seenTables;
    QHash<quint32, int> nameByOffset;
    // Keyed by RVA in the high 32 bits and size in the low 32 bits.
    QHash<quint64, int> blobByRange;
    qint64 blobBytes = 0;
    QString error;

    // Summed in 64 bits, so an offset near 0xFFFFFFFF cannot wrap around and pass the check.
    bool has(quint32 offset, qint64 size) const { return qint64(offset) + size <= section.size(); }
    const char *at(quint32 offset) const { return section.constData() + offset; }
    bool fail(const QString &message)
    {
        error = message;
        return false;
    }

    bool readTypes(Table *root, QVector<Type> *types);
    bool readNames(quint32 offset, Type *type);
    bool readLanguages(quint32 offset, Name *name);
    bool readTable(quint32 offset, Table *table, const EntryHandler &onEntry);
    bool readKey(quint32 nameField, Key *key);
    bool readLeaf(quint32 offset, Language *language);
};

// The root table sits at offset 0, and every entry at this level must lead to a name table.
bool PeResources::TreeReader::readTypes(Table *root, QVector<Type> *types)
{
    return readTable(0, root, [&](const Key &typeKey, bool isTable, quint32 typeTarget) {
        if (!isTable)
            return fail(QStringLiteral("resource type entry points to data"));
        Type type;
        type.key = typeKey;
        if (!readNames(typeTarget, &type))
            return false;
        types->append(type);
        return true;
    });
}

bool PeResources::TreeReader::readNames(quint32 offset, Type *type)
{
    return readTable(offset, &type->table, [&](const Key &nameKey, bool isTable, quint32 nameTarget) {
        if (!isTable)
            return fail(QStringLiteral("resource name entry points to data"));
        Name name;
        name.key = nameKey;
        if (!readLanguages(nameTarget, &name))
            return false;
        type->names.append(name);
        return true;
    });
}

// The third level: entries here must point to data entries, never to further tables.
bool PeResources::TreeReader::readLanguages(quint32 offset, Name *name)
{
    return readTable(offset, &name->table, [&](const Key &languageKey, bool isTable, quint32 leafTarget) {
        if (isTable)
            return fail(QStringLiteral("resource tree is deeper than three levels"));
        Language language;
        language.key = languageKey;
        if (!readLeaf(leafTarget, &language))
            return false;
        name->languages.append(language);
        return true;
    });
}

bool PeResources::TreeReader::readTable(quint32 offset, Table *table, const EntryHandler &onEntry)
{
    if (seenTables.contains(offset))
        return fail(QStringLiteral("resource directory at %1 is used twice").arg(offset));
    // The offset is marked before the bounds check, so a bad offset is never tried twice.
    seenTables.insert(offset);
    if (!has(offset, TableSize))
        return fail(QStringLiteral("resource directory at %1 lies outside the section").arg(offset));
    const char *p = at(offset);
    table->characteristics = u32(p + TableCharacteristics);
    table->timeDateStamp = u32(p + TableTimeDateStamp);
    table->majorVersion = u16(p + TableMajorVersion);
    table->minorVersion = u16(p + TableMinorVersion);
    // At most 0xFFFF + 0xFFFF = 131070 entries; they are kept in file order and their sort order
    // is not checked.
    const int count = int(u16(p + TableNamedEntries)) + int(u16(p + TableIdEntries));
    // The product is widened to 64 bits; 131070 entries need 2097120 bytes after the 16-byte
    // header.
    if (!has(offset, TableSize + qint64(count) * EntrySize))
        return fail(QStringLiteral("resource directory at %1 runs past the section").arg(offset));
    for (int i = 0; i < count; ++i) {
        const char *e = at(offset + TableSize + quint32(i) * EntrySize);
        const quint32 dataField = u32(e + EntryTarget);
        Key key;
        // The key is read before the handler runs, so a bad name fails before any subtree is
        // walked.
        if (!readKey(u32(e + EntryName), &key) || !onEntry(key, dataField & highBit, dataField & ~highBit))
            return false;
    }
    return true;
}

// An id, or a counted UTF-16 string that is read once however many entries name it.
bool PeResources::TreeReader::readKey(quint32 nameField, Key *key)
{
    // Without the high bit, the field holds the id itself.
    if (!(nameField & highBit)) {
        key->id = nameField;
        return true;
    }
    const quint32 offset = nameField & ~highBit;
    auto known = nameByOffset.constFind(offset);
    if (known != nameByOffset.constEnd()) {
        key->name = known.value();
        return true;
    }
    // The length word is checked first, then the whole string: length 5 at offset 100 needs bytes
    // 100 to 111.
    if (!has(offset, 2) || !has(offset, 2 + 2 * qint64(u16(at(offset)))))
        return fail(QStringLiteral("resource name at %1 lies outside the section").arg(offset));
    const int length = u16(at(offset));
    // Code units are copied as they are, with no UTF-16 validation.
    QString name(length, Qt::Uninitialized);
    for (int c = 0; c < length; ++c)
        name[c] = QChar(u16(at(offset + 2 + 2 * quint32(c))));
    key->name = names.size();
    names.append(name);
    nameByOffset.insert(offset, key->name);
    return true;
}

bool PeResources::TreeReader::readLeaf(quint32 offset, Language *language)
{
    if (!has(offset, DataEntrySize))
        return fail(QStringLiteral("resource data entry at %1 lies outside the section").arg(offset));
    const char *p = at(offset);
    const quint32 rva = u32(p + DataRva);
    const quint32 size = u32(p + DataSize);
    language->codePage = u32(p + DataCodePage);
    language->reserved = u32(p + DataReserved);
    // Entries with the same RVA and size share one blob index; the same RVA with a different size
    // is read again.
    const quint64 range = (quint64(rva) << 32) | size;
    auto known = blobByRange.constFind(range);
    if (known != blobByRange.constEnd()) {
        language->blob = known.value();
        return true;
    }
    QByteArray data;
    // The caller's reader maps the RVA to file bytes and fails if the range is not in the file.
    if (!reader(rva, size, &data))
        return fail(QStringLiteral("resource data of %1 bytes at RVA 0x%2 is not in the file").arg(size).arg(rva, 0, 16));
    // Distinct ranges of real resources never overlap, so together they cannot be
    // larger than the file that holds them.
    blobBytes += size;
    if (blobBytes > maxDataBytes)
        return fail(QStringLiteral("resource data overlaps"));
    language->blob = blobs.size();
    blobs.append(data);
    blobByRange.insert(range, language->blob);
    return true;
}

// A string or blob that no key or language reaches keeps -1 and is not written.
struct PeResources::Layout
{
    // Offsets inside the built section, in the order they are written.
    QVector<qint64> typeTables;                 // per type
    QVector<QVector<qint64>> nameTables;        // per type, per name
    QVector<QVector<QVector<qint64>>> entries;  // data entry per language
    QVector<qint64> names;                      // per string, -1 when unused
    QVector<qint64> blobs;                      // per blob, -1 when unused
    qint64 size = 0;
};

bool PeResources::read(const QByteArray &directory, const DataReader &reader, qint64 maxDataBytes)
{
    // All state is reset so nothing from an earlier read or set() survives.
    m_root = Table();
    m_types.clear();
    m_names.clear();
    m_blobs.clear();
    m_error.clear();

    TreeReader r{directory, reader, maxDataBytes, m_names, m_blobs, {}, {}, {}, 0, {}};
    if (!r.readTypes(&m_root, &m_types)) {
        // On failure the partly filled lists are dropped along with their strings and blobs.
        m_types.clear();
        m_names.clear();
        m_blobs.clear();
        return fail(r.error);
    }
    return true;
}

// Scans past every named entry and stops at the first id that is equal or larger. With ids [1, 3,
// 6], looking up 4 inserts at index 2 and 3 returns index 1, so id order stays ascending.
template<typename T>
int PeResources::findOrInsert(QVector<T> &entries, quint32 id)
{
    // Named entries come first, then ids in ascending order.
    int at = 0;
    for (; at < entries.size(); ++at) {
        const Key &key = entries.at(at).key;
        if (key.name >= 0)
            continue;
        if (key.id == id)
            return at;
        if (key.id > id)
            break;
    }
    T entry;
    entry.key.id = id;
    entries.insert(at, entry);
    return at;
}

// Each call appends a new blob, even when it replaces one. The old blob stays in m_blobs, but
// layout() only places blobs that a language still points to.
void PeResources::set(quint16 type, quint16 id, quint16 language, const QByteArray &data)
{
    Type &t = m_types[findOrInsert(m_types, type)];
    Name &n = t.names[findOrInsert(t.names, id)];
    Language &l = n.languages[findOrInsert(n.languages, language)];
    l.blob = m_blobs.size();
    m_blobs.append(data);
}

// Only id keys match. A language without a blob gives a non-null empty array, and a missing
// resource gives a null one, so isNull() tells the two apart.
QByteArray PeResources::value(quint16 type, quint16 id, quint16 language) const
{
    for (const Type &t : m_types) {
        if (t.key.name >= 0 || t.key.id != type)
            continue;
        for (const Name &n : t.names) {
            if (n.key.name >= 0 || n.key.id != id)
                continue;
            for (const Language &l : n.languages) {
                if (l.key.name < 0 && l.key.id == language)
                    return l.blob >= 0 ? m_blobs.at(l.blob) : QByteArray("");
            }
        }
    }
    return QByteArray();
}

QString PeResources::keyText(const Key &key) const
{
    // An id key prints as '#' and its number, so id 3 gives "#3".
    return key.name >= 0 ? m_names.at(key.name) : QLatin1Char('#') + QString::number(key.id);
}

QVector<PeResources::Resource> PeResources::list() const
{
    QVector<Resource> resources;
    for (const Type &t : m_types) {
        for (const Name &n : t.names) {
            for (const Language &l : n.languages) {
                Resource resource;
                resource.type = keyText(t.key);
                resource.name = keyText(n.key);
                // A named language key has no number, so it is reported as 0.
                resource.language = l.key.name >= 0 ? 0 : l.key.id;
                resource.codePage = l.codePage;
                // QVector::value returns an empty array for an index of -1.
                resource.data = m_blobs.value(l.blob);
                resources.append(resource);
            }
        }
    }
    return resources;
}

// The section is written as: every directory table (root, types, names, languages
// breadth first), then the data entries, then the name strings, then the data, each
// piece of data on an 8-byte boundary. Shared strings and data are written once.
PeResources::Layout PeResources::layout() const
{
    Layout layout;
    // A table counts its named and its id entries in 16 bits each.
    auto fits = [](const auto &entries) {
        int named = 0;
        for (const auto &entry : entries)
            named += entry.key.name >= 0;
        return named <= 0xFFFF && entries.size() - named <= 0xFFFF;
    };
    bool countsFit = fits(m_types);
    for (const Type &t : m_types) {
        countsFit = countsFit && fits(t.names);
        for (const Name &n : t.names)
            countsFit = countsFit && fits(n.languages);
    }
    if (!countsFit) {
        // A size of -1 is how builtSize() and build() learn that the tree cannot be encoded.
        layout.size = -1;
        return layout;
    }
    // The root header and its entries come first, so with 3 types the first type table starts at
    // 16 + 3 * 16 = 64.
    qint64 at = TableSize + qint64(m_types.size()) * EntrySize;
    layout.typeTables.resize(m_types.size());
    layout.nameTables.resize(m_types.size());
    layout.entries.resize(m_types.size());
    for (int t = 0; t < m_types.size(); ++t) {
        layout.typeTables[t] = at;
        at += TableSize + qint64(m_types[t].names.size()) * EntrySize;
    }
    for (int t = 0; t < m_types.size(); ++t) {
        const auto &names = m_types[t].names;
        layout.nameTables[t].resize(names.size());
        for (int n = 0; n < names.size(); ++n) {
            layout.nameTables[t][n] = at;
            at += TableSize + qint64(names[n].languages.size()) * EntrySize;
        }
    }
    // Data entries follow all the tables, one 16-byte entry per language, in tree order.
    for (int t = 0; t < m_types.size(); ++t) {
        const auto &names = m_types[t].names;
        layout.entries[t].resize(names.size());
        for (int n = 0; n < names.size(); ++n) {
            layout.entries[t][n].resize(names[n].languages.size());
            for (int l = 0; l < names[n].languages.size(); ++l) {
                layout.entries[t][n][l] = at;
                at += DataEntrySize;
            }
        }
    }

    layout.names.fill(-1, m_names.size());
    // Each string is placed once, in order of first use, taking 2 bytes for its length plus 2 per
    // code unit: "ICON" takes 10 bytes.
    auto placeName = [&](const Key &key) {
        if (key.name >= 0 && layout.names[key.name] < 0) {
            layout.names[key.name] = at;
            at += 2 + 2 * qint64(m_names[key.name].size());
        }
    };
    layout.blobs.fill(-1, m_blobs.size());
    for (const Type &t : m_types) {
        placeName(t.key);
        for (const Name &n : t.names) {
            placeName(n.key);
            for (const Language &l : n.languages)
                placeName(l.key);
        }
    }
    // Blobs follow the strings, each starting on an 8-byte boundary and written once however many
    // languages share it.
    for (const Type &t : m_types) {
        for (const Name &n : t.names) {
            for (const Language &l : n.languages) {
                if (l.blob >= 0 && layout.blobs[l.blob] < 0) {
                    at = align8(at);
                    layout.blobs[l.blob] = at;
                    at += m_blobs[l.blob].size();
                }
            }
        }
    }
    // The total is padded to 8 so the section ends aligned.
    layout.size = align8(at);
    return layout;
}

qint64 PeResources::builtSize() const
{
    return layout().size;
}

// rva is where the section will be mapped; each data entry stores rva plus its blob's offset.
// Returns an empty array when the counts don't fit or the size exceeds maxBuiltSize.
QByteArray PeResources::build(quint32 rva) const
{
    const Layout layout = this->layout();
    if (layout.size < 0 || layout.size > maxBuiltSize)
        return QByteArray();
    // Starts zero-filled, so padding and empty blobs need no writes.
    QByteArray out(int(layout.size), '\0');
    char *base = out.data();

    auto writeKey = [&](char *entry, const Key &key) {
        put32(entry, key.name >= 0 ? quint32(layout.names[key.name]) | highBit : key.id);
    };
    // The named count is recomputed from the keys. Entries are written in vector order, so the
    // named-first order of the bytes depends on the order the tree already holds.
    auto writeTable = [&](qint64 offset, const Table &table, int count, const auto &keyOf, const auto &targetOf) {
        char *p = base + offset;
        put32(p + TableCharacteristics, table.characteristics);
        put32(p + TableTimeDateStamp, table.timeDateStamp);
        put16(p + TableMajorVersion, table.majorVersion);
        put16(p + TableMinorVersion, table.minorVersion);
        int named = 0;
        for (int i = 0; i < count; ++i)
            named += keyOf(i).name >= 0;
        put16(p + TableNamedEntries, quint16(named));
        put16(p + TableIdEntries, quint16(count - named));
        for (int i = 0; i < count; ++i) {
            char *e = p + TableSize + qint64(i) * EntrySize;
            writeKey(e + EntryName, keyOf(i));
            put32(e + EntryTarget, targetOf(i));
        }
    };

    writeTable(0, m_root, m_types.size(), [&](int t) { return m_types[t].key; },
               [&](int t) { return quint32(layout.typeTables[t]) | highBit; });
    for (int t = 0; t < m_types.size(); ++t) {
        const Type &type = m_types[t];
        writeTable(layout.typeTables[t], type.table, type.names.size(), [&](int n) { return type.names[n].key; },
                   [&](int n) { return quint32(layout.nameTables[t][n]) | highBit; });
        for (int n = 0; n < type.names.size(); ++n) {
            const Name &name = type.names[n];
            writeTable(layout.nameTables[t][n], name.table, name.languages.size(),
                       [&](int l) { return name.languages[l].key; },
                       [&](int l) { return quint32(layout.entries[t][n][l]); });
            for (int l = 0; l < name.languages.size(); ++l) {
                const Language &language = name.languages[l];
                char *e = base + layout.entries[t][n][l];
                const bool hasBlob = language.blob >= 0;
                // A language without a blob gets RVA 0 and size 0.
                put32(e + DataRva, hasBlob ? rva + quint32(layout.blobs[language.blob]) : 0);
                put32(e + DataSize, hasBlob ? quint32(m_blobs[language.blob].size()) : 0);
                put32(e + DataCodePage, language.codePage);
                put32(e + DataReserved, language.reserved);
            }
        }
    }
    for (int i = 0; i < m_names.size(); ++i) {
        if (layout.names[i] < 0)
            continue;
        char *p = base + layout.names[i];
        const QString &name = m_names[i];
        put16(p, quint16(name.size()));
        for (int c = 0; c < name.size(); ++c)
            put16(p + 2 + 2 * c, name.at(c).unicode());
    }
    for (int i = 0; i < m_blobs.size(); ++i) {
        // Empty blobs are skipped, since memcpy has nothing to copy and the bytes are already
        // zero.
        if (layout.blobs[i] >= 0 && !m_blobs[i].isEmpty())
            std::memcpy(base + layout.blobs[i], m_blobs[i].constData(), size_t(m_blobs[i].size()));
    }
    return out;
}

bool PeResources::fail(const QString &error)
{
    m_error = error;
    return false;
}
