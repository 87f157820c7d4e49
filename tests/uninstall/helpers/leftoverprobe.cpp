// Test helper: "leftoverprobe <folder>" asks for the folder's removal after its
// exit, prints "scheduled" or "failed", and exits when stdin closes or sends a line.

#include "platform/programs.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool scheduled = Platform::removeFolderAfterExit(app.arguments().value(1));
    std::printf("%s\n", scheduled ? "scheduled" : "failed");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 0;
    return 0;
}
