/*
 * Reads an edition from a UTF-8 INI file, checks that its values can be packaged, and writes them
 * back out as a GB2312 profile. load() starts from the class defaults and overrides each value the
 * file names, resolving the icon against the edition file's folder. problem() tests the same
 * values that writeProfile() stores under GB2312, so an edition it accepts can be written in that
 * encoding.
 */
#include "edition.h"

#include "namerules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>

bool Edition::load(const QString &path, Edition *edition, QString *error)
{
    const QFileInfo info(path);
    QFile file(path);
    // Opened only to test that the file can be read: QSettings reports no error for a missing file
    // and would silently yield an edition of defaults.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read the edition: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    file.close();
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("%1: not an INI file").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // The caller's edition is assigned only at the end, so a failure leaves it untouched.
    Edition result;
    auto text = [&ini](const char *key, const QString &fallback) {
        return ini.value(QLatin1String(key), fallback).toString();
    };
    // A key missing from the file keeps the class default; folder falls back to the file's base
    // name, so editions/pro.ini gives "pro".
    result.folder = text("package/folder", info.completeBaseName());
    result.exe = text("info/exe", result.exe);
    result.name = text("info/name", result.name);
    result.nameEN = text("info/nameEN", result.nameEN);
    result.third = text("info/third", QString());
    result.mark = text("info/mark", result.mark);
    result.lang = text("info/lang", QString());
    const QString icon = text("package/icon", QString());
    // A relative icon is taken from the edition file's folder, so "icons/a.ico" in /e/pro.ini
    // gives /e/icons/a.ico; an absolute path stays as it is.
    if (!icon.isEmpty())
        result.icon = QFileInfo(info.absoluteDir(), icon).absoluteFilePath();
    *edition = result;
    return true;
}

QString Edition::problem() const
{
    QTextCodec *gb2312 = QTextCodec::codecForName("GB2312");
    // Each row refers to the member itself, and the rows are checked in this order, so the first
    // problem found is the one returned.
    const struct
    {
        const char *key;
        const QString &value;
        bool fileName; // becomes (part of) a file or folder name when installed
    } values[] = {
        {"exe", exe, true},   {"name", name, true}, {"nameEN", nameEN, true},
        {"third", third, true}, {"mark", mark, false}, {"lang", lang, false},
    };
    for (const auto &value : values) {
        if (!gb2312->canEncode(value.value))
            return QStringLiteral("%1 \"%2\" cannot be written in GB2312").arg(QLatin1String(value.key), value.value);
        // Empty names skip the file-name check; an empty exe is rejected separately below.
        if (value.fileName && !value.value.isEmpty()) {
            const QString why = NameRules::windowsProblem(value.value);
            if (!why.isEmpty())
                return QStringLiteral("%1 \"%2\" %3").arg(QLatin1String(value.key), value.value, why);
        }
    }
    if (exe.isEmpty())
        return QStringLiteral("exe is empty");
    // The package folder goes through NameRules::problem() rather than the Windows-only check used
    // for the values above.
    const QString why = NameRules::problem(folder);
    if (!why.isEmpty())
        return QStringLiteral("package folder \"%1\" %2").arg(folder, why);
    return QString();
}

bool Edition::writeProfile(const QString &path) const
{
    // Removed first so QSettings starts from an empty file and no key from an earlier profile
    // survives.
    QFile::remove(path);
    QSettings profile(path, QSettings::IniFormat);
    profile.setIniCodec("GB2312");
    profile.setValue(QStringLiteral("info/exe"), exe);
    profile.setValue(QStringLiteral("info/name"), name);
    profile.setValue(QStringLiteral("info/nameEN"), nameEN);
    profile.setValue(QStringLiteral("info/third"), third);
    profile.setValue(QStringLiteral("info/mark"), mark);
    profile.setValue(QStringLiteral("info/lang"), lang);
    profile.sync();
    // Success needs both a clean status after sync() and the file actually present.
    return profile.status() == QSettings::NoError && QFileInfo::exists(path);
}
