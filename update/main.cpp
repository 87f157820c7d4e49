#include "programstart.h"
#include "singleapp.h"
#include "updatework.h"
#include "widget.h"

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    if (app.exist())
        return 0;
    if (argc < 2)
        return 0;
    const auto profile = ProgramStart::loadProfile();
    targetVersion = QString::fromUtf8(argv[1]);

    Widget window;
    window.show();
    return app.exec();
}
