/*
 * Starts the installer, unattended when --silent is given; the platform plug-in is settled before
 * the application object exists.
 */
#include "silentrun.h"
#include "singleapp.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    const bool silent = SilentRun::requested(argc, argv);
    SilentRun::prepareProcess(argc, argv);
    SingleApp app(argc, argv);
    return silent ? runSilentInstaller(app) : runInstaller(app);
}
