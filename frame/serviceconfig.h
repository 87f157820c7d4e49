#pragma once
// The addresses of the maker's services, from "service.ini" beside the program,
// each with a built-in default for a package that does not name it.

#include <QString>

class ServiceConfig
{
public:
    // Reads "service.ini" in dir (the program's folder when empty).
    explicit ServiceConfig(const QString &dir = QString());

    QString bs() const { return m_bs; }           // "server/bs": the feedback service
    QString update() const { return m_update; }   // "server/update": ends with "/"
    QString channel() const { return m_channel; } // "server/channel": plain HTTP, no "/" at the end

    static const char defaultBs[];
    static const char defaultUpdate[];
    static const char defaultChannel[];

private:
    QString m_bs;
    QString m_update;
    QString m_channel;
};
