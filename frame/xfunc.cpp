/*
 * Small static helpers. They convert JSON through QJsonDocument and read a registry value that
 * falls back from the current user to a system value. They also delete silently through
 * TreeRemoval and build the machine fingerprint from a hardware address and the processor
 * description.
 */
#include "xfunc.h"

#include "platform/machineinfo.h"
#include "platform/registry.h"
#include "treeremoval.h"

#include <QJsonDocument>
#include <QNetworkInterface>
#include <QScopedPointer>
#include <QSettings>

QJsonObject XFunc::toJson(QString text)
{
    // fromJson gives a null document on a parse error, and object() of a non-object is empty.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString XFunc::toJsonString(QJsonObject object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariant XFunc::getValue(QString key, QString name)
{
    QScopedPointer<QSettings> reg(
        Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + key));
    const QVariant value = reg->value(name);
    // When the current user's key lacks the value, the same key and name are asked of
    // Platform::systemRegistryValue.
    return value.isValid() ? value : Platform::systemRegistryValue(key, name);
}

void XFunc::removePath(QString path)
{
    // The result is dropped, so callers learn nothing of a failure.
    TreeRemoval::remove(path, TreeRemoval::Silent);
}

QString XFunc::getMacAddress()
{
    QList<NetworkAdapter> adapters;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        adapters.append({iface.humanReadableName(), iface.hardwareAddress(),
                         iface.flags().testFlag(QNetworkInterface::IsLoopBack)});
    }
    return chooseMacAddress(adapters);
}

QString XFunc::chooseMacAddress(const QList<NetworkAdapter> &adapters)
{
    static const char *const virtualNames[] = {"VMware", "Tunnel", "Tunneling", "Loopback", "Pseudo", "isatap"};
    QString result;
    for (const NetworkAdapter &adapter : adapters) {
        bool skip = false;
        for (const char *word : virtualNames)
            skip = skip || adapter.name.contains(QLatin1String(word), Qt::CaseInsensitive);
        // Windows names its loopback adapter so that a word above catches it; other
        // systems call it "lo", so the adapter's own flag counts too.
        skip = skip || adapter.loopback;
        if (skip)
            continue;
        const QString address = adapter.hardwareAddress.toUpper();
        // Six bytes written with colons take 17 characters, so an interface with an empty address
        // is skipped. A later adapter overwrites an earlier one, so the last one listed wins.
        if (address.size() == 17)
            result = address;
    }
    return result;
}

bool XFunc::getHardwareInfo(HardwareInfo &record)
{
    record.cpu = Platform::processorDescription();
    // Only the processor is looked up, and its description alone decides the result.
    return !record.cpu.isEmpty();
}

QString XFunc::escapeUrlPart(QString text)
{
    static const struct { char c; const char *code; } table[] = {
        {':', "%3A"}, {'/', "%2F"}, {'?', "%3F"}, {'&', "%26"}, {'=', "%3D"},
    };
    // "%" itself is not encoded. No code in the table contains a character the table replaces, so
    // the order of the replacements does not matter.
    for (const auto &entry : table)
        text.replace(QLatin1Char(entry.c), QLatin1String(entry.code));
    return text;
}
