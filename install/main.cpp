#include "singleapp.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    return runInstaller(app);
}
