#pragma once
// Makes a filled version folder the installation: the client gets its edition's
// name and icon, then the record, the shortcuts and the folder permissions point
// at the new folder. The old folder is left as it is.

#include <QString>

class SwitchOver
{
public:
    enum Result {
        Done,
        RenameFailed,  // nothing registered changed
        IconFailed,    // the client has its new name; nothing registered changed
        RecordFailed,  // the record could not be stored and is as it was
    };

    // name: the product's display name in the run's language. The edition (exe,
    // third, product key) and the language come from BaseWidget's profile.
    SwitchOver(const QString &newDir, const QString &version, const QString &name);

    Result apply();
    QString errorString() const { return error; }

    // The new sibling version folder for version beside installDir, marked as
    // unfinished, with what killed runs left in the product folder gone; sets
    // installPath and newInstallPath for the worker. Native separators.
    static QString prepareFolder(const QString &installDir, const QString &version);
    // Removes newDir unless the record names it: a run that did not switch over
    // leaves nothing behind.
    static void discardUnfinished(const QString &newDir);

    // The partner icon resource for an edition tag: "Render" is dropped from it.
    static QString iconResource(const QString &third);

private:
    QString newDir;
    QString version;
    QString name;
    QString error;
};
