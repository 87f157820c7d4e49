#pragma once
// Changing the resources of a Windows executable in place.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Platform {

struct ResourceUpdate
{
    quint16 type = 0; // an integer resource type, e.g. 3 for RT_ICON
    quint16 id = 0;
    quint16 language = 0;
    QByteArray data;
};

// Replaces (or adds) the given integer-id resources and keeps all others. The file
// is replaced as a whole: on false, with errorString set, it is left as it was.
bool updateResources(const QString &exeFile, const QVector<ResourceUpdate> &updates, QString *errorString = nullptr);

} // namespace Platform
