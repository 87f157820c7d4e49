/*
 * Reads the update and channel addresses and the list keys once, when constructed, from
 * service.ini in the given folder or the program's own, falling back to the built-in defaults.
 */
#include "serviceconfig.h"

#include "listsignature.h"

#include <QCoreApplication>
#include <QSettings>

const char ServiceConfig::defaultUpdate[] = "https://update.zorvane.com/";
const char ServiceConfig::defaultChannel[] = "http://channel.zorvane.com";

ServiceConfig::ServiceConfig(const QString &dir)
{
    const QString folder = dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
    QSettings service(folder + QStringLiteral("/service.ini"), QSettings::IniFormat);
    m_update = service.value(QStringLiteral("server/update"), QLatin1String(defaultUpdate)).toString();
    if (!m_update.endsWith(QLatin1Char('/')))
        m_update.append(QLatin1Char('/'));
    m_channel = service.value(QStringLiteral("server/channel"), QLatin1String(defaultChannel)).toString();
    while (m_channel.endsWith(QLatin1Char('/')))
        m_channel.chop(1);
    for (const char *key : {"server/listkey", "server/listkey2"}) {
        // Present but unreadable (a list, say) still counts: it must fail closed.
        const QVariant value = service.value(QLatin1String(key));
        const QString text = value.type() == QVariant::String ? value.toString().trimmed() : QString();
        // A key is appended when it is present and is either non-blank text or not text at all; a
        // blank string counts as unset, so only unset or blank keys leave lists unsigned.
        if (service.contains(QLatin1String(key)) && (!text.isEmpty() || value.type() != QVariant::String))
            m_listKeys.append(ListSignature::decodeKey(text.toLatin1(), ListSignature::PublicKeyBytes));
    }
}
