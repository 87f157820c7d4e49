#include "programstart.h"
#include "silentrun.h"
#include "silentuninstall.h"
#include "singleapp.h"
#include "widget.h"

int main(int argc, char *argv[])
{
    const bool silent = SilentRun::requested(argc, argv);
    SilentRun::prepareProcess(argc, argv);
    SingleApp app(argc, argv);
    if (silent)
        return runSilentUninstaller(app);
    if (app.exist())
        return 0;
    // Ends the program here, with 0, when no usable installation is recorded.
    const auto profile = ProgramStart::loadProfile();
    if (!profile)
        return 0;

    Widget window;
    window.show();
    return app.exec();
}
