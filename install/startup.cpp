/*
 * Runs the installer's start-up checks and then hands over to Widget, for the window as well as
 * for a silent run. prepare() loads the profile, rejects unusable names and finds a usable
 * recorded installation. It then settles edition conflicts and overwriting, ends a running client
 * and builds the Widget, and startInstallation() points that Widget at a folder. Each refusal
 * either shows a box or reports to the SilentRun given by setUnattended(), which must be called
 * before prepare(). runSilentInstaller() ends the event loop on a failure, on the channel report's
 * answer, or ten seconds after installing.
 */
#include "startup.h"

#include "installfolder.h"
#include "installrecord.h"
#include "msgtool.h"
#include "pathrules.h"
#include "programstart.h"
#include "silentrun.h"
#include "singleapp.h"
#include "widget.h"

#include <QDebug>
#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

Startup::Startup() = default;

Startup::~Startup() = default;

Widget *Startup::window() const
{
    return widget.get();
}

QString Startup::baseOf(const QString &previousDir)
{
    // Recorded folders may come from Windows, with either separator.
    QString path = QDir::cleanPath(QString(previousDir).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // Example: C:\Apps\Prod\1.2 is cleaned to C:/Apps/Prod/1.2 with root C:/ and parts Apps, Prod,
    // 1.2; dropping two parts leaves C:/Apps. A bare C: also matches and gives C:/.
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:(/|$)"));
    QString root;
    if (driveLetter.match(path).hasMatch()) {
        root = path.left(2) + QLatin1Char('/');
    } else {
        // A relative path is resolved against the current directory before it is split.
        if (!path.startsWith(QLatin1Char('/')))
            path = QDir(path).absolutePath();
        root = QStringLiteral("/");
    }
    QStringList parts = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The loop stops early at the root, so a path with fewer than two levels gives the root
    // itself.
    for (int up = 0; up < 2 && !parts.isEmpty(); ++up)
        parts.removeLast();
    return root + parts.join(QLatin1Char('/'));
}

QString Startup::damagedPart(const QString &version)
{
    // Only a profile file beside the installer is the package's own; without one the
    // profile came from the record, whose names were checked when it was read.
    if (QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/ZV.ini"))) {
        // This is only the profile key named in the report: name in Chinese, nameEN otherwise.
        const QString displayName = BaseWidget::chinese ? QStringLiteral("name") : QStringLiteral("nameEN");
        if (!PathRules::isPlainName(BaseWidget::exe))
            return QStringLiteral("ZV.ini \"exe\"");
        if (!PathRules::isPlainName(profile->displayName()))
            return QStringLiteral("ZV.ini \"%1\"").arg(displayName);
        if (!BaseWidget::third.isEmpty() && !PathRules::isPlainName(BaseWidget::third))
            return QStringLiteral("ZV.ini \"third\"");
    }
    // The version text is checked whether or not ZV.ini is present. An empty version is left to
    // the later hasVersion() check in prepare().
    if (!version.isEmpty() && !PathRules::isPlainName(version))
        return QStringLiteral("\"version\"");
    return QString();
}

void Startup::setUnattended(SilentRun *run, const Choices &given)
{
    silent = run;
    choices = given;
}

bool Startup::refuse(ExitCode why, const QString &message)
{
    // The code is stored first so that exitCode() reports it. The function always returns false,
    // so callers can return its result straight from prepare().
    code = why;
    if (silent)
        silent->fail(why, message);
    else
        MsgTool::information(message);
    return false;
}

bool Startup::mayOverwrite(const QString &previous)
{
    const QString question = BaseWidget::chinese ? QStringLiteral("客户端已安装，是否覆盖安装？")
                                                 : QStringLiteral("The client has been installed, whether or not "
                                                                  "to cover the installation?");
    // Interactively, OK (0) goes on, while Cancel or closing the box (1) stops.
    if (!silent)
        return MsgTool::question(question) == 0;
    if (choices.overwrite) {
        silent->step(QStringLiteral("an installation is recorded in %1: installing anew (--yes)")
                         .arg(QDir::toNativeSeparators(previous)));
        return true;
    }
    // Without --yes, an unattended run stops rather than replace a recorded installation.
    code = ExitCode::AlreadyInstalled;
    silent->fail(code, question, QStringLiteral("an installation is recorded in %1; --yes installs anew")
                                     .arg(QDir::toNativeSeparators(previous)));
    return false;
}

bool Startup::prepare()
{
    profile = ProgramStart::loadProfile();
    // No box is shown here; only a silent run receives a report.
    if (!profile) {
        code = ExitCode::PackageDamaged;
        if (silent)
            silent->fail(code, QStringLiteral("no product profile (ZV.ini) and no recorded installation"));
        return false;
    }
    const bool chinese = BaseWidget::chinese;

    const QString damaged = damagedPart(Widget::readVersion());
    if (!damaged.isEmpty()) {
        qDebug() << "damaged package:" << damaged;
        return refuse(ExitCode::PackageDamaged,
                      chinese ? QStringLiteral("安装包已损坏（%1），请重新下载。").arg(damaged)
                              : QStringLiteral("The installation package is damaged (%1); "
                                               "please download it again.").arg(damaged));
    }

    const QString third = BaseWidget::third;
    const InstallRecord record(BaseWidget::productKey());
    const QString recorded = record.settingsInstallDir();
    // Made canonical first, so that neither ".." nor a link can carry the base
    // past the protected-folder rule. A recorded folder that would put the new one
    // at a root or into a protected folder is no base: the default folder serves
    // instead.
    QString previous = InstallFolder::usableForBase(recorded);
    // Example: a record naming /prod/1.2 gives the base /, a root, so it is dropped and the
    // default folder is used instead.
    if (!previous.isEmpty() && QDir(baseOf(previous)).isRoot())
        previous.clear();
    if (previous.isEmpty() && !recorded.isEmpty())
        qDebug() << "ignoring the recorded folder" << recorded;

    // Applies only when a usable recorded installation exists and the package is not the one
    // edition this comparison exempts.
    if (third != QLatin1String("Pintorel") && !previous.isEmpty()) {
        if (record.thirdPart().isEmpty() && !BaseWidget::readThird().isEmpty()) {
            // A partner package would take over the standard edition's record.
            return refuse(ExitCode::EditionConflict,
                          chinese ? QStringLiteral("已安装通用版客户端，请卸载后安装！")
                                  : QStringLiteral("The general version of the client has been "
                                                   "installed, please install it after uninstall!"));
        }
    }

    // Asked only after the edition check, so a conflicting package never offers to overwrite.
    if (!previous.isEmpty() && !mayOverwrite(previous))
        return false;

    // With a recorded installation only its client is ended, from its product
    // folder, which holds every version (a folder the rule refuses, whose parent
    // may hold other programs, stands alone); without one, any client of that
    // name may be ours.
    const InstallFolder installed(previous, BaseWidget::productKey());
    // Uses the product folder when the recorded folder is a valid installation, else the recorded
    // folder itself, else empty.
    const QString clientFolder = previous.isEmpty() ? QString()
                                 : installed.isValid() ? installed.productFolder()
                                                       : previous;
    if (BaseWidget::processExists(BaseWidget::exe, clientFolder)) {
        BaseWidget::killProcess(BaseWidget::exe, clientFolder);
        if (silent)
            silent->step(QStringLiteral("ended the running client %1").arg(BaseWidget::exe));
    }

    // An empty base leaves an interactive window showing its default folder and waiting for a
    // click, because setInstallDir() ignores an empty path.
    const QString base = previous.isEmpty() ? QString() : baseOf(previous);
    qDebug() << "previous installation:" << previous << "base:" << base;

    // The window is built only after every refusal above, so no Widget exists when prepare() fails
    // early.
    widget.reset(new Widget(nullptr));
    if (!widget->hasVersion()) {
        qDebug() << "no version text in" << QDir::toNativeSeparators(QDir::currentPath());
        code = ExitCode::PackageDamaged;
        if (silent)
            silent->fail(code, QStringLiteral("no \"version\" text in %1")
                                   .arg(QDir::toNativeSeparators(QDir::currentPath())));
        return false;
    }
    // With a non-empty base, an interactive start begins installing at once, since setInstallDir()
    // calls the install button's handler.
    startInstallation(base);
    return true;
}

void Startup::startInstallation(const QString &base)
{
    if (!silent) {
        widget->setInstallDir(base);
        return;
    }
    // The checkboxes are set from the command line before the installation starts; the finishing
    // steps read them later.
    widget->setUnattended(choices.startMenu, choices.autoRun);
    SilentRun *run = silent;
    // The lambdas capture run by pointer. The SilentRun lives on runSilentInstaller's stack for
    // the whole event loop.
    QObject::connect(widget.get(), &Widget::stepDone, widget.get(), [run](const QString &step) { run->step(step); });
    QObject::connect(widget.get(), &Widget::progressed, widget.get(), [run](int value) { run->progress(value); });
    // The given folder, else the recorded installation's base, else the default.
    const QString folder = !choices.dir.isEmpty() ? choices.dir : !base.isEmpty() ? base : widget->targetDir();
    run->step(QStringLiteral("installing below %1").arg(QDir::toNativeSeparators(folder)));
    widget->setInstallDir(folder);
}

int runInstaller(SingleApp &app)
{
    // Another running instance ends this one with status 0 before anything is loaded.
    if (app.exist())
        return 0;
    Startup startup;
    // Any failure has already been shown to the user or left unreported, so the status stays 0.
    if (!startup.prepare())
        return 0;
    startup.window()->show();
    return app.exec();
}

int runSilentInstaller(SingleApp &app)
{
    // The arguments after the program name are parsed against the three switches and the one
    // option that takes a value, --dir.
    SilentRun run(QCoreApplication::arguments().mid(1),
                  {QStringLiteral("--no-start-menu"), QStringLiteral("--no-autostart"), QStringLiteral("--yes")},
                  {QStringLiteral("--dir")});
    const QString dir = run.value(QStringLiteral("--dir"));
    // Checked before begin(), so a relative --dir ends with BadArguments before the run starts.
    if (!dir.isEmpty() && QDir::isRelativePath(QDir::fromNativeSeparators(dir))) {
        run.fail(ExitCode::BadArguments, QStringLiteral("--dir needs an absolute folder, not %1").arg(dir));
        return run.finish(ExitCode::BadArguments);
    }
    const ExitCode start = run.begin(app, 0, QStringLiteral("install --silent"));
    if (start != ExitCode::Success)
        return run.finish(start);

    Startup::Choices choices;
    choices.dir = dir;
    // The switches are negative: the start menu entry and autostart stay on unless turned off.
    choices.startMenu = !run.isSet(QStringLiteral("--no-start-menu"));
    choices.autoRun = !run.isSet(QStringLiteral("--no-autostart"));
    choices.overwrite = run.isSet(QStringLiteral("--yes"));
    Startup startup;
    startup.setUnattended(&run, choices);
    if (!startup.prepare())
        return run.finish(startup.exitCode());

    Widget *window = startup.window();
    // A failure in the finishing steps ends the event loop with the status that run.fail()
    // reports.
    QObject::connect(window, &Widget::failed, window,
                     [&run](ExitCode code, const QString &message, const QString &reason) {
                         QCoreApplication::exit(exitStatus(run.fail(code, message, reason)));
                     });
    // The report goes out as from the window; its answer is waited for a while,
    // since the program ends right after.
    QTimer reportWait;
    reportWait.setSingleShot(true);
    QObject::connect(&reportWait, &QTimer::timeout, window, [&run] {
        run.step(QStringLiteral("no answer to the channel report; not waiting longer"));
        QCoreApplication::exit(0);
    });
    // Installing starts a ten-second wait for the report's answer. Whichever comes first, the
    // answer or the timeout, ends the loop with 0.
    QObject::connect(window, &Widget::installed, &reportWait, [&reportWait] { reportWait.start(10000); });
    QObject::connect(window, &Widget::reportSent, window, [] { QCoreApplication::exit(0); });
    // Status 0 means installed. Any other status came from the failed handler and is passed on as
    // the ExitCode.
    const int status = app.exec();
    if (status == 0)
        run.step(QStringLiteral("installed in %1").arg(QDir::toNativeSeparators(window->targetDir())));
    return run.finish(ExitCode(status));
}
