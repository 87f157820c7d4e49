// POSIX implementation notes: there is no system facility for this, so the
// executable is read and rebuilt by PeImage (PE32 and PE32+) and written to a
// temporary file in its own folder that then replaces it by rename, so a crash or
// a full disk never leaves a half-written program behind.

#include "resourceupdate.h"

#include "pe/peimage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace Platform {

bool updateResources(const QString &exeFile, const QVector<ResourceUpdate> &updates, QString *errorString)
{
    auto fail = [&](const QString &error) {
        if (errorString)
            *errorString = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(exeFile), error);
        return false;
    };

    QFile file(exeFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > PeResources::maxBuiltSize)
        return fail(QStringLiteral("too large for an executable this tool rewrites"));
    QByteArray data;
    if (const uchar *mapped = file.map(0, file.size()))
        data = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(file.size()));
    else
        data = file.readAll();

    PeImage image;
    if (!image.read(data))
        return fail(image.errorString());
    for (const ResourceUpdate &update : updates)
        image.resources().set(update.type, update.id, update.language, update.data);
    QSaveFile save(exeFile);
    if (!save.open(QIODevice::WriteOnly))
        return fail(save.errorString());
    if (!image.write(&save))
        return fail(image.errorString()); // the save file is discarded
    if (!save.commit())
        return fail(save.errorString());
    return true;
}

} // namespace Platform
