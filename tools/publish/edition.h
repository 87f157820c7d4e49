#pragma once
// An edition of the client as a package ships it: the profile values that go into
// ZV.ini and the edition's icon.
//
// An edition file is an INI in UTF-8:
//   [info]     exe, name, nameEN, third, mark, lang   (ZV.ini's values)
//   [package]  folder (the package's folder name; default: the file's base name)
//              icon   (ZV.ico of the package, relative to the edition file)

#include <QString>

class Edition
{
public:
    QString folder = QStringLiteral("standard");
    QString exe = QStringLiteral("ZorvaneTK.exe");
    QString name = QStringLiteral("佐凡渲染");
    QString nameEN = QStringLiteral("Zorvane Render");
    QString third;
    QString mark = QStringLiteral("official");
    QString lang;
    QString icon; // absolute path; empty: the default icon, if any

    // Reads an edition file. False, with error set, when it cannot be read.
    static bool load(const QString &path, Edition *edition, QString *error);

    // Why this edition cannot be packaged; empty when it can. Every value must be
    // writable in GB2312, and the names that become file names must be plain.
    QString problem() const;

    // The updater asks for the "client=qrn" list for this edition.
    bool isQuorrin() const { return third == QLatin1String("Quorrin"); }

    // Writes ZV.ini (group info, GB2312) at path. False when the write failed.
    bool writeProfile(const QString &path) const;
};
