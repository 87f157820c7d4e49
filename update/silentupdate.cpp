/*
 * Runs the update unattended. runSilentUpdater checks the arguments, the version and the recorded
 * installation. SilentUpdate::update then prepares the new folder and runs an UpdateWork on its
 * own thread, while a local event loop waits for its progress or error. The switch-over is applied
 * only after the worker reports success. Every outcome passes through the SilentRun log into the
 * returned exit code.
 */
#include "silentupdate.h"

#include "pathrules.h"
#include "programstart.h"
#include "serviceconfig.h"
#include "silentrun.h"
#include "singleapp.h"
#include "switchover.h"
#include "updateerror.h"
#include "updatework.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>

SilentUpdate::SilentUpdate(SilentRun *run)
    : BaseWidget(nullptr)
    , log(run)
{
    // Links use the name of the interface language, as in the window.
    if (!chinese)
        name = nameEN;
}

// A FileList error with no progress seen yet is ServerUnreachable; any other error, or a FileList
// error after progress came, is Rejected.
ExitCode SilentUpdate::classify(int err, bool listArrived) const
{
    if (err == UpdateError::FileList && !listArrived)
        return ExitCode::ServerUnreachable;
    return ExitCode::Rejected;
}

ExitCode SilentUpdate::update(const QString &version)
{
    const QString newDir = SwitchOver::prepareFolder(installDir, version);
    log->step(QStringLiteral("updating %1 to %2 in %3")
                  .arg(QDir::toNativeSeparators(installDir), version, newDir));

    QThread thread;
    const ServiceConfig service(appDir);
    UpdateWork *work = new UpdateWork(service.update());
    // Without a window the list must be signed all the same where a key is named.
    work->setListKeys(service.listKeys());
    work->moveToThread(&thread);
    connect(&thread, &QThread::finished, work, &QObject::deleteLater);
    QEventLoop loop;
    ExitCode code = ExitCode::Success;
    QString why;
    bool listArrived = false;
    // Only the last reason received before the error reaches the log.
    connect(work, &UpdateWork::reason, &loop, [&why](const QString &reason) { why = reason; });
    connect(work, &UpdateWork::error, &loop, [&](int err) {
        code = log->fail(classify(err, listArrived), UpdateError::text(err, false), why);
        loop.quit();
    });
    // Any progress means the list arrived, which changes how classify() treats a later error; 100
    // ends the wait as success.
    connect(work, &UpdateWork::pro, &loop, [&](int percent) {
        listArrived = true;
        log->progress(percent);
        if (percent == 100)
            loop.quit();
    });
    thread.start();
    // The call is made by name and runs in the worker's thread; the bool tells whether third is
    // "Quorrin".
    QMetaObject::invokeMethod(work, "start", Q_ARG(bool, third == QLatin1String("Quorrin")));
    loop.exec();
    // After an error the worker may still be busy: interruption is asked first, and wait() blocks
    // until the thread ends, whose finished signal schedules the worker's deletion.
    thread.requestInterruption();
    thread.quit();
    thread.wait();

    if (code == ExitCode::Success) {
        log->step(QStringLiteral("filled %1").arg(newDir));
        SwitchOver step(newDir, version, name);
        const SwitchOver::Result result = step.apply();
        // RecordFailed becomes RecordNotWritable; any other result short of Done becomes
        // SwitchOverFailed.
        if (result != SwitchOver::Done)
            code = log->fail(result == SwitchOver::RecordFailed ? ExitCode::RecordNotWritable : ExitCode::SwitchOverFailed,
                             UpdateError::text(UpdateError::of(result), false), step.errorString());
        else
            log->step(QStringLiteral("switched the record and the shortcuts to %1").arg(newDir));
    }
    // Runs on every outcome, so a failed worker or switch-over does not leave the prepared folder
    // behind.
    SwitchOver::discardUnfinished(newDir);
    return code;
}

int runSilentUpdater(SingleApp &app)
{
    SilentRun run(QCoreApplication::arguments().mid(1));
    // A failed start ends the run at once with its own code.
    const ExitCode start = run.begin(app, 1, QStringLiteral("update --silent"));
    if (start != ExitCode::Success)
        return run.finish(start);
    // The version names the new folder: one that is no plain name could put it anywhere.
    const QString version = run.positional().value(0);
    if (!PathRules::isPlainName(version)) {
        run.fail(ExitCode::BadArguments, QStringLiteral("not a version: \"%1\"").arg(version));
        return run.finish(ExitCode::BadArguments);
    }
    const auto profile = ProgramStart::loadInstallation();
    if (!profile) {
        run.fail(ExitCode::NotInstalled, QStringLiteral("no usable recorded installation to update"));
        return run.finish(ExitCode::NotInstalled);
    }
    // Set before SilentUpdate is built, as main does before the window.
    targetVersion = version;
    SilentUpdate updater(&run);
    return run.finish(updater.update(version));
}
