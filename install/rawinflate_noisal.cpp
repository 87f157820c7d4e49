// A build without ISA-L (the option off, or libisal missing): RawInflate then
// inflates with zlib alone. Picked by CMake instead of rawinflate_isal.cpp.

#include "rawinflate_p.h"

std::unique_ptr<InflateEngine> InflateEngines::isal()
{
    return nullptr;
}

bool InflateEngines::haveIsal()
{
    return false;
}
