#pragma once
// What the channel report says about the machine.

#include <QString>

namespace Platform {

// "[" + core count + "]" + processor name; empty when the system cannot tell.
QString processorDescription();

} // namespace Platform
