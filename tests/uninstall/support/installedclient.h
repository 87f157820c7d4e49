#pragma once
// An installed client in the sandbox, as the installer leaves it: the version
// folder with the uninstaller's neighbours, the links and the installation record.

#include <QString>
#include <QStringList>

struct InstalledClient
{
    QString name = QStringLiteral("佐凡渲染");
    QString nameEN = QStringLiteral("Zorvane Render");
    QString exe = QStringLiteral("ZorvaneTK.exe");
    QString third;
    QString mark = QStringLiteral("ch01");
    QString lang = QStringLiteral("zh_cn");
    QString installDir; // the version folder; recorded as it is

    QString productKey() const
    {
        return third == QLatin1String("Pintorel") ? QStringLiteral("ZorvanePN") : QStringLiteral("ZorvaneTK");
    }
    QString shownName() const { return lang == QLatin1String("en_us") ? nameEN : name; }

    // The uninstall entry, the Run value and the per-user settings under each key
    // (a program in the test's folder reads the key its folder name implies).
    void writeRecord(const QStringList &keys) const;
    void writeRecord() const { writeRecord({productKey()}); }
    // A few files in installDir, the Start-menu folder with its two links and the
    // desktop link.
    void writeFiles() const;
};
