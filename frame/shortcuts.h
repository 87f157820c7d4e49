#pragma once
// The product's shortcuts: a Start-menu folder named after the product with a
// "start" and an "uninstall" link, and a desktop link, in the run's language.

#include <QString>

class Shortcuts
{
public:
    // name: the product's display name in the chosen language.
    Shortcuts(const QString &name, bool chinese);

    // False for a name that is not one plain file name ("", ".", "..", a separator,
    // a control character or too long); removals then do nothing, so no program can
    // point one at the Start-menu or desktop folder itself.
    bool isUsable() const;

    // Where links go: the user's Start-menu programs folder and desktop.
    static QString startMenuRoot();
    static QString desktopRoot();

    QString menuFolder() const;
    QString desktopLink() const;
    QString startLink() const;
    QString uninstallLink() const;

    // The installer's steps: remove the earlier links, then make the new ones.
    void removeOld();
    bool createMenu(const QString &clientExe, const QString &uninstallExe);
    bool createDesktop(const QString &clientExe);
    // The updater's step: an existing Start-menu folder gets fresh links, the
    // desktop link is made anew.
    void switchTo(const QString &clientExe, const QString &uninstallExe);
    // The uninstaller's step.
    void remove();

private:
    // Removes a link at path; anything else standing there is left and logged.
    static bool removeLink(const QString &path);
    static bool makeLink(const QString &target, const QString &path);

    QString name;
    bool chinese;
};
