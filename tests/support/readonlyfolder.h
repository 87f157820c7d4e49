#pragma once
// Makes one folder unwritable for as long as the object lives, so a test can see
// how code copes with a write that fails. Root ignores file modes, so as root the
// folder gets a read-only bind mount; otherwise the folder and its files lose
// their write bits. Check isReadOnly() and skip with reason() when neither works.

#include <QHash>
#include <QString>

class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool isReadOnly() const { return m_readOnly; }
    QString reason() const { return m_reason; }

private:
    bool mountReadOnly();
    bool removeWriteBits();
    bool refusesWrites() const;
    void restore();

    QString m_folder;
    bool m_mounted = false;
    QHash<QString, unsigned> m_modes; // path -> mode before, for the non-root way
    bool m_readOnly = false;
    QString m_reason;
};
