// Windows implementation notes: the programs are GUI programs, usually without a
// console; _isatty tells when one was given. Windows has no SIGPIPE: a write to a
// closed pipe already fails without ending the process.

#include "console.h"

#include <cstdio>
#include <io.h>

namespace Platform {

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

void ignoreBrokenPipe()
{
}

} // namespace Platform
