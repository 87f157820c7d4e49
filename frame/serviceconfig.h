#pragma once
// The addresses of the update and channel services, from "service.ini" beside the
// program, each with a built-in default for a package that does not name it. The
// feedback service ("server/bs") is part of the profile that BaseWidget loads.

#include <QByteArray>
#include <QList>
#include <QString>

class ServiceConfig
{
public:
    // Reads "service.ini" in dir (the program's folder when empty).
    explicit ServiceConfig(const QString &dir = QString());

    QString update() const { return m_update; }   // "server/update": ends with "/"
    QString channel() const { return m_channel; } // "server/channel": plain HTTP, no "/" at the end
    // The public keys that update lists must be signed with: "server/listkey" and,
    // while keys rotate, "server/listkey2", each base64 of 32 bytes. A value that is
    // set but is no key stays in the list as an empty entry, so that a damaged
    // service.ini still asks for a signature (and nothing verifies). Empty when
    // neither is set: lists are then taken unsigned.
    QList<QByteArray> listKeys() const { return m_listKeys; }

    static const char defaultUpdate[];
    static const char defaultChannel[];

private:
    QString m_update;
    QString m_channel;
    QList<QByteArray> m_listKeys;
};
