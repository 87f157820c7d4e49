#pragma once
// The addresses of the update and channel services, from "service.ini" beside the
// program, each with a built-in default for a package that does not name it. The
// feedback service ("server/bs") is part of the profile that BaseWidget loads.

#include <QString>

class ServiceConfig
{
public:
    // Reads "service.ini" in dir (the program's folder when empty).
    explicit ServiceConfig(const QString &dir = QString());

    QString update() const { return m_update; }   // "server/update": ends with "/"
    QString channel() const { return m_channel; } // "server/channel": plain HTTP, no "/" at the end

    static const char defaultUpdate[];
    static const char defaultChannel[];

private:
    QString m_update;
    QString m_channel;
};
