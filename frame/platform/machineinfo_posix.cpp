// POSIX implementation notes: /proc/cpuinfo stands in for WMI's Win32_Processor.
// The core count is that of the last physical processor listed ("cpu cores"),
// falling back to the number of processor entries when the kernel does not say.

#include "machineinfo.h"

#include <QFile>

namespace Platform {

static QString describe(const QByteArray &cpuinfo)
{
    QString model;
    int cores = 0;
    int processors = 0;
    const QList<QByteArray> lines = cpuinfo.split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "processor")
            ++processors;
        else if (key == "model name" || (key == "Processor" && model.isEmpty()))
            model = QString::fromUtf8(value);
        else if (key == "cpu cores")
            cores = value.toInt();
    }
    if (model.isEmpty())
        return QString();
    return QStringLiteral("[%1]").arg(cores > 0 ? cores : qMax(processors, 1)) + model;
}

QString processorDescription()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return describe(file.readAll());
}

} // namespace Platform
