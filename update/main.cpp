#include "pathrules.h"
#include "programstart.h"
#include "silentrun.h"
#include "silentupdate.h"
#include "singleapp.h"
#include "updatework.h"
#include "widget.h"

#include <QDebug>

int main(int argc, char *argv[])
{
    const bool silent = SilentRun::requested(argc, argv);
    SilentRun::prepareProcess(argc, argv);
    SingleApp app(argc, argv);
    if (silent)
        return runSilentUpdater(app);
    if (app.exist())
        return 0;
    if (argc < 2)
        return 0;
    // The version names the new folder: one that is no plain name could put it
    // anywhere.
    const QString version = QString::fromUtf8(argv[1]);
    if (!PathRules::isPlainName(version)) {
        qDebug() << "not a version:" << version;
        return 0;
    }
    // Only a recorded installation that the folder rule accepts is updated; with a
    // profile file beside the updater none is known. Returning (not exiting)
    // releases the single-instance key.
    const auto profile = ProgramStart::loadInstallation();
    if (!profile)
        return 0;
    targetVersion = version;

    Widget window;
    window.show();
    return app.exec();
}
