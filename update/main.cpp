#include "pathrules.h"
#include "programstart.h"
#include "singleapp.h"
#include "updatework.h"
#include "widget.h"

#include <QDebug>

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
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
    const auto profile = ProgramStart::loadProfile();
    targetVersion = version;

    Widget window;
    window.show();
    return app.exec();
}
