#pragma once
// What a name in a published client may be. The client installs on Windows and
// the updater asks for each file by name in a query string, so a name must be one
// that both can carry.

#include <QString>

namespace NameRules {

// Why name cannot be one component of a path that the client installs on Windows
// (a file, folder or link name); empty when it can.
QString windowsProblem(const QString &name);

// Why name cannot be one component of a published path: windowsProblem(), and
// the characters that the updater cannot ask for. Empty when it can.
QString problem(const QString &name);

// A version as it appears in folder names and request URLs: letters, digits,
// ".", "-" and "_", starting with a letter or digit.
bool isVersion(const QString &version);

} // namespace NameRules
