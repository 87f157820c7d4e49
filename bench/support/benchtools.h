#pragma once
// Helpers every benchmark needs: the median of its runs, a tool run to its end,
// and a private machine (as the tests' sandbox makes it) for the programs it times.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace BenchTools {

// The median of the values; 0 for none.
template <typename Container>
double median(Container values)
{
    std::sort(values.begin(), values.end());
    const int n = int(values.size());
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Runs program to its end, its output forwarded; true when it exited with 0.
bool run(const QString &program, const QStringList &arguments, const QString &dir = QString());

// The environment of a private machine below root: system root, home, XDG folders
// and TMPDIR made there, PROGRAMFILES unset.
QProcessEnvironment sandboxEnvironment(const QString &root);
// The same, also made this process's own (for benchmarks that write the record
// or the installation themselves).
QProcessEnvironment enterSandbox(const QString &root);

} // namespace BenchTools
