/*
 * Runs the removal without a window, reporting through a SilentRun log and ending with an exit
 * code. runSilentUninstaller starts the log, loads the profile, then lets a SilentUninstall, a
 * BaseWidget that is never shown, check the recorded installation and run every Removal step. The
 * product folder is then handed to a removal after exit, and any leftovers turn the result into
 * RemovalIncomplete with their descriptions.
 */
#include "silentuninstall.h"

#include "exitcode.h"
#include "platform/programs.h"
#include "programstart.h"
#include "silentrun.h"
#include "singleapp.h"

#include <QCoreApplication>
#include <QDir>

SilentUninstall::SilentUninstall(SilentRun *run)
    : BaseWidget(nullptr)
    , log(run)
{
    // Links and messages use the name of the interface language, as in the window.
    if (!chinese)
        name = nameEN;
}

Removal::Product SilentUninstall::product() const
{
    return Removal::productOf(*this);
}

ExitCode SilentUninstall::uninstall()
{
    const Removal removal(product());
    // As in the window: only a recorded version folder that the folder rule
    // accepts tells what belongs to the installation.
    if (!hasInstallation() || !removal.isKnownInstallation())
        return log->fail(ExitCode::NotInstalled, QStringLiteral("no usable recorded installation: nothing is removed"));

    log->step(QStringLiteral("uninstalling %1").arg(QDir::toNativeSeparators(installDir)));
    // known is true here because the check above has already returned in every other case;
    // progress and step lines go to the log.
    const QList<Removal::Leftover> leftovers = removal.run(
        true, [this](int value) { log->progress(value); }, [this](const QString &step) { log->step(step); });

    // Also after a partial removal, as when the finished window closes.
    const QString folder = removal.leftoverFolder();
    // A helper that fails to start is reported in place of any leftovers.
    if (!Platform::removeFolderAfterExit(folder))
        return log->fail(ExitCode::RemovalIncomplete, QStringLiteral("the product folder cannot be removed"),
                         QStringLiteral("the helper that removes %1 after the exit did not start")
                             .arg(QDir::toNativeSeparators(folder)));
    log->step(QStringLiteral("%1 is removed once this program has ended").arg(QDir::toNativeSeparators(folder)));

    if (leftovers.isEmpty())
        return ExitCode::Success;
    QStringList lines;
    // Each two-line description becomes one line, and the lines are joined with "; " to fit a
    // single failure entry.
    for (const Removal::Leftover &leftover : leftovers)
        lines << Removal::describe(leftover, chinese).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return log->fail(ExitCode::RemovalIncomplete, Removal::incompleteHeading(chinese), lines.join(QStringLiteral("; ")));
}

int runSilentUninstaller(SingleApp &app)
{
    SilentRun run(QCoreApplication::arguments().mid(1));
    // Any start result other than Success ends the run before a profile is loaded.
    const ExitCode start = run.begin(app, 0, QStringLiteral("uninstall --silent"));
    if (start != ExitCode::Success)
        return run.finish(start);
    const auto profile = ProgramStart::loadProfile();
    if (!profile) {
        run.fail(ExitCode::NotInstalled, QStringLiteral("no product profile and no recorded installation"));
        return run.finish(ExitCode::NotInstalled);
    }
    SilentUninstall uninstaller(&run);
    return run.finish(uninstaller.uninstall());
}
