#pragma once
// "update --silent <version> [--log FILE]": the window's update without the
// window: the same worker fills the new folder, the same switch-over makes it the
// installation, and no client is started. The worker's reasons go to the log.

#include "basewidget.h"
#include "exitcode.h"

class SilentRun;
class SingleApp;

class SilentUpdate : public BaseWidget
{
    Q_OBJECT
public:
    // Loads the profile as the window does; never shown.
    explicit SilentUpdate(SilentRun *run);

    // One run to its end; returns the exit code. A run that does not switch over
    // leaves no new folder behind.
    ExitCode update(const QString &version);

private:
    // The failure class of a worker's error: a list that never arrived is the
    // server's; what came and was refused is not.
    ExitCode classify(int err, bool listArrived) const;

    SilentRun *log;
};

// The whole program in its unattended form; returns the exit status.
int runSilentUpdater(SingleApp &app);
