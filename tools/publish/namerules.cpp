#include "namerules.h"

#include "pathrules.h"

#include <QRegularExpression>

namespace NameRules {

QString windowsProblem(const QString &name)
{
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return QStringLiteral("would lead outside the installation folder");
    if (!PathRules::isPlainName(name))
        return name.isEmpty() ? QStringLiteral("is empty")
                              : name.toUtf8().size() > 255 ? QStringLiteral("is longer than 255 bytes")
                                                           : QStringLiteral("holds a control character");
    // Windows refuses these characters, drops a trailing dot or blank, and
    // reserves the device names whatever their extension.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QChar c : name) {
        if (QStringLiteral("<>\"|?*").contains(c))
            return QStringLiteral("holds \"%1\", which Windows does not allow in a file name").arg(c);
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("ends with a dot or a blank, which Windows drops");
    if (device.match(name).hasMatch())
        return QStringLiteral("is a device name on Windows");
    return QString();
}

QString problem(const QString &name)
{
    const QString windows = windowsProblem(name);
    if (!windows.isEmpty())
        return windows;
    // The updater puts names into the query unescaped: "&" and "#" would end the
    // value there, and a "%" would be read as an escape.
    for (const QChar c : name) {
        if (c == QLatin1Char('&') || c == QLatin1Char('#') || c == QLatin1Char('%'))
            return QStringLiteral("holds \"%1\", which the updater cannot ask for").arg(c);
    }
    return QString();
}

bool isVersion(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,63}$"));
    return pattern.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

} // namespace NameRules
