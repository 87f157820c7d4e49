#pragma once
// "uninstall --silent [--log FILE]": the removal of the window without the
// window and without the survey. The client is ended, everything is removed in
// the window's order, and the product folder goes after the program has exited.

#include "basewidget.h"
#include "exitcode.h"
#include "removal.h"

class SilentRun;
class SingleApp;

class SilentUninstall : public BaseWidget
{
    Q_OBJECT
public:
    // Loads the profile as the window does; never shown.
    explicit SilentUninstall(SilentRun *run);

    // The removal and its log; returns the exit code.
    ExitCode uninstall();

private:
    Removal::Product product() const;

    SilentRun *log;
};

// The whole program in its unattended form; returns the exit status.
int runSilentUninstaller(SingleApp &app);
