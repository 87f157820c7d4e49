// POSIX implementation notes: isatty(3), and SIGPIPE ignored so that a write to a
// closed pipe returns EPIPE instead of ending the process.

#include "console.h"

#include <csignal>
#include <unistd.h>

namespace Platform {

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace Platform
