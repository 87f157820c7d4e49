// POSIX implementation notes: isatty(3), and SIGPIPE ignored so that a write to a
// closed pipe returns EPIPE instead of ending the process. A run from a script may
// have no X server at all, hence the offscreen plug-in.

#include "console.h"

#include <csignal>
#include <unistd.h>

namespace Platform {

const char *windowlessPlatform()
{
    return "offscreen";
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace Platform
