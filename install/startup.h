#pragma once
// The installer's start-up: loads the profile, asks whether an installation may
// go ahead and where, ends a running client and prepares the window.

#include <QString>

#include <memory>

#include "exitcode.h"

class BaseWidget;
class SilentRun;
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

    // What an unattended run chose on its command line.
    struct Choices
    {
        QString dir;          // the base folder; empty: the recorded or the default one
        bool startMenu = true;
        bool autoRun = true;
        bool overwrite = false; // --yes
    };
    // Makes prepare() answer its questions from choices, tell run what the prompts
    // would say, and start the installation with the window hidden.
    void setUnattended(SilentRun *run, const Choices &choices);
    // Why prepare() ended the run, for an unattended one.
    ExitCode exitCode() const { return code; }

    // Two folder levels above a previous installation folder (its product folder's
    // parent), worked out on the text so a folder that is gone still gives its
    // base; stops at a root or drive root. Separators "/" in the result.
    static QString baseOf(const QString &previousDir);

private:
    // The part of the package that is unusable ("ZV.ini \"exe\"", "\"version\""), or
    // empty. Names that become file names must be plain file names.
    QString damagedPart(const QString &version);
    // Ends the run at a refusal: the message box, or the log line and code.
    bool refuse(ExitCode why, const QString &message);
    // The overwrite question; true to go on.
    bool mayOverwrite(const QString &previous);
    // Where the installation goes, and it starts there.
    void startInstallation(const QString &base);

    std::unique_ptr<BaseWidget> profile;
    std::unique_ptr<Widget> widget;
    SilentRun *silent = nullptr;
    Choices choices;
    ExitCode code = ExitCode::Success;
};

// The whole program: the single-instance test, prepare(), the window and the
// event loop. Returns the exit code.
int runInstaller(SingleApp &app);
// The same, unattended: "--silent [--dir BASE] [--no-start-menu] [--no-autostart]
// [--log FILE] [--yes]". Returns the ExitCode.
int runSilentInstaller(SingleApp &app);
