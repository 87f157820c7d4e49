// Windows implementation notes: the programs are GUI programs, usually without a
// console; _isatty tells when one was given. Windows has no SIGPIPE: a write to a
// closed pipe already fails without ending the process. The windows plug-in works
// without a visible desktop, and it is the only one shipped beside the programs:
// asking for another one ends the run before it starts.

#include "console.h"

#include <cstdio>
#include <io.h>

namespace Platform {

const char *windowlessPlatform()
{
    return nullptr;
}

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

void ignoreBrokenPipe()
{
}

} // namespace Platform
