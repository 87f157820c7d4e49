#pragma once
// The steps that take the client off the machine, in the order the window runs
// them. Each step checks the recorded values it builds paths from, goes on past
// anything that is missing or locked, and never deletes through a symbolic link.

#include <QList>
#include <QString>

#include <functional>

class BaseWidget;

class Removal
{
public:
    struct Product
    {
        QString exe;        // the client's image name
        QString name;       // display name in the interface language: names the links
        bool chinese = true;
        QString third;      // edition tag
        QString installDir; // the version folder; empty when a profile lies beside the program
        QString productKey;
    };

    // Something the removal had to leave behind, and why.
    struct Leftover
    {
        enum Kind { Process, UninstallEntry, AutoRunValue, UserSettings, File };
        Kind kind;
        QString what; // an image name in its folder, a registry key or value as
                      // Windows names it, or a native path
        QString why;  // the system's reason, in English
    };

    explicit Removal(const Product &product);

    // The product as a window or an unattended run of the uninstaller loaded it.
    static Product productOf(const BaseWidget &profile);

    // Every step below in the window's order, with the progress values it shows
    // before each (10, 60, 40, 70, 100) and a short English line after each. With
    // known false (no installation that may be removed) only the progress is
    // reported and nothing at all is removed. Returns what was left.
    QList<Leftover> run(bool known, const std::function<void(int)> &progress,
                        const std::function<void(const QString &)> &step = {}) const;
    // A leftover as the window lists it: its kind, what, and the reason.
    static QString describe(const Leftover &leftover, bool chinese);
    // The heading above a list of leftovers.
    static QString incompleteHeading(bool chinese);

    // Ends the running processes named exe whose executable lies inside
    // leftoverFolder(); nothing when that folder is unknown. Names the client
    // when it still runs.
    QList<Leftover> endClient() const;
    // The Start-menu folder and the desktop link.
    void removeShortcuts() const;
    // The version folder, when it is one that may be removed (see leftoverFolder).
    // Names the first file it had to leave; the running program and hidden files
    // do not count, as they go with the folder after the exit.
    QList<Leftover> removeInstallation() const;
    // The uninstall entry, the Run value and the per-user settings; names each
    // one that stays.
    QList<Leftover> removeRecord() const;
    // The 3ds Max start-up scripts and SketchUp plug-ins; the Pintorel edition keeps them.
    void removePlugins() const;

    // True when installDir is a version folder of productKey that InstallFolder
    // accepts; every removal step leaves everything alone otherwise.
    bool isKnownInstallation() const;

    // What is removed after the program has ended: the product folder (the parent
    // of installDir); empty unless isKnownInstallation().
    QString leftoverFolder() const;

private:
    QString versionFolder() const;

    Product product;
};
