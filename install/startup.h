#pragma once
// The installer's start-up: loads the profile, asks whether an installation may
// go ahead and where, ends a running client and prepares the window.

#include <QString>

#include <memory>

class BaseWidget;
class SingleApp;
class Widget;

class Startup
{
public:
    Startup();
    ~Startup();

    // Everything between the single-instance test and the event loop. False when
    // the installer ends here (the caller returns 0); otherwise window() is ready
    // to show, already installing when the user agreed to overwrite.
    bool prepare();
    Widget *window() const;

    // Two folder levels above a previous installation folder (its product folder's
    // parent), worked out on the text so a folder that is gone still gives its
    // base; stops at a root or drive root. Separators "/" in the result.
    static QString baseOf(const QString &previousDir);

private:
    // The part of the package that is unusable ("ZV.ini \"exe\"", "\"version\""), or
    // empty. Names that become file names must be plain file names.
    QString damagedPart(const QString &version);

    std::unique_ptr<BaseWidget> profile;
    std::unique_ptr<Widget> widget;
};

// The whole program: the single-instance test, prepare(), the window and the
// event loop. Returns the exit code.
int runInstaller(SingleApp &app);
