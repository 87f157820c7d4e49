#pragma once
// Static utilities shared by the programs: JSON texts, per-user registry values,
// silent deletion and the machine fingerprint of the channel report.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

struct HardwareInfo
{
    QString cpu;
    QString board;
    QString disk;
    QString gpu;
    qint64 memory = 0;
};

// What getMacAddress needs to know of a network adapter.
struct NetworkAdapter
{
    QString name;            // the human-readable name
    QString hardwareAddress; // "aa:bb:cc:dd:ee:ff"
    bool loopback = false;
};

Q_DECLARE_METATYPE(NetworkAdapter)

class XFunc : public QObject
{
    Q_OBJECT
public:
    // An invalid or non-object text gives an empty object.
    static QJsonObject toJson(QString text);
    static QString toJsonString(QJsonObject object);
    // A value under HKEY_CURRENT_USER\<key>; invalid when absent.
    static QVariant getValue(QString key, QString name);

    // Deletes a file or a folder tree, silently, and the parents left empty; never
    // through a symbolic link.
    static void removePath(QString path);

    // The hardware address of the last adapter that is not virtual; empty if none.
    static QString getMacAddress();
    // The choice behind getMacAddress: the last adapter that is not virtual and has a
    // 17-character address, in upper case.
    static QString chooseMacAddress(const QList<NetworkAdapter> &adapters);
    static bool getHardwareInfo(HardwareInfo &record);
    // Percent-encodes ":", "/", "?", "&" and "=" only.
    static QString escapeUrlPart(QString text);
};
