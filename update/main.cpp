#include "programstart.h"
#include "singleapp.h"

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    if (app.exist())
        return 0;
    const auto profile = ProgramStart::loadProfile();

    BaseWidget window;
    window.resize(586, 386);
    window.show();
    return app.exec();
}
