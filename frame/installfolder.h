#pragma once
// A recorded installation folder that the updater and the uninstaller may act on:
// absolute, made canonical with every link resolved, named "<version>.<sszzz>",
// inside a product folder named after the product key, and neither it nor its
// product folder is, or holds, a protected folder. Anything else counts as no
// installation at all.

#include <QString>

class InstallFolder
{
public:
    // Checks recorded (either separator) against the rule for productKey.
    InstallFolder(const QString &recorded, const QString &productKey);

    bool isValid() const { return !version.isEmpty(); }
    // Why the folder was refused; empty when it is valid.
    QString errorString() const { return error; }
    // The canonical version folder and its product folder, with "/" separators;
    // empty when refused.
    QString versionFolder() const { return version; }
    QString productFolder() const { return product; }

    // The permission step (Platform::openPermissions) on the product folder, and
    // only on one the rule accepts: the step changes every file below the folder
    // it is given. False, with why, when the folder was refused or the step failed.
    bool openProductFolder(QString *why) const;

    // The installer's half of the rule, for a recorded folder that only serves
    // to find a base: the folder made canonical, when that is absolute and neither
    // a root nor a protected folder; empty otherwise.
    static QString usableForBase(const QString &recorded);

    // path (either separator) made absolute-canonical as the file system would
    // resolve it: links are followed and ".." goes up from where a link led. The
    // part that does not exist yet is taken as written. Empty when path is empty,
    // relative, holds a control character or meets a link that leads nowhere.
    static QString canonicalPath(const QString &path);

private:
    void refuse(const QString &why);

    QString version;
    QString product;
    QString error;
};
