/*
 * Registers the compiled-in resources once, through a function-local static's one-time
 * initialisation.
 */
#include "resources.h"

#include <QtGlobal>

static bool registerResources()
{
    Q_INIT_RESOURCE(install);
    return true;
}

void initInstallResources()
{
    static const bool registered = registerResources();
    Q_UNUSED(registered);
}
