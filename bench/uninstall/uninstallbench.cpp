// uninstallbench [--runs N] [--work DIR]
//
// Times a whole uninstallation: the real `uninstall`, run from the version folder
// of a bench installation (about 600 MB in 2,150 files: the version folder and
// an older one beside it in the product folder), in English so that Uninstall
// commits at once, driven on a private X display. The time runs from the click
// to the moment the product folder is gone, so it holds the removal steps, the
// click on Finish, the exit and the removal of what is left after the exit.
// rm -rf of an identical tree runs in the same session, alternating with the
// uninstaller, each after sync; medians are printed with the median ratio of the pairs.

#include "benchtools.h"
#include "platform/registry.h"
#include "xsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>

using BenchTools::median;

namespace {

// Fills a folder with count files in folders of 50: most of them 100 KB, every
// forty-third one 7.8 MB. Two calls with the same arguments make the same tree.
bool fillFolder(const QString &dir, int count, const QByteArray &block)
{
    for (int i = 0; i < count; ++i) {
        const QString folder = dir + QStringLiteral("/part%1").arg(i / 50, 2, 10, QLatin1Char('0'));
        if (i % 50 == 0 && !QDir().mkpath(folder))
            return false;
        QFile file(folder + QStringLiteral("/file%1.bin").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const qint64 size = i % 43 == 0 ? 7800 * 1024 : 100 * 1024;
        for (qint64 written = 0; written < size;) {
            const qint64 chunk = qMin<qint64>(size - written, block.size() - (i % 1000));
            if (file.write(block.constData() + i % 1000, chunk) != chunk)
                return false;
            written += chunk;
        }
    }
    return true;
}

// The product folder: the current version folder with 1,600 files, and an older
// one with 550.
bool makeInstallation(const QString &product, const QByteArray &block)
{
    return fillFolder(product + QStringLiteral("/1.0.0.12345"), 1600, block)
           && fillFolder(product + QStringLiteral("/0.9.0.54321"), 550, block);
}

qint64 treeSize(const QString &dir, int *files)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
        ++*files;
    }
    return total;
}

// The record the installer leaves, for the English standard edition.
void writeRecord(const QString &installDir)
{
    QScopedPointer<QSettings> uninstall(Platform::openRegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK")));
    uninstall->setValue(QStringLiteral("installDir"), installDir);
    uninstall->sync();
    QScopedPointer<QSettings> settings(
        Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK\\Settings")));
    settings->setValue(QStringLiteral("InstallDir"), installDir);
    settings->setValue(QStringLiteral("info"),
                       QStringLiteral("{\"exe\":\"ZorvaneTK.exe\",\"lang\":\"en_us\",\"mark\":\"\",\"name\":\"Zorvane\","
                                      "\"nameEN\":\"Zorvane Render\",\"third\":\"\"}"));
    settings->sync();
}

// A click through xdotool that runs beside us: xdotool lingers for about 0.1 s
// after the click has reached the window, which must not hold up the clock.
std::unique_ptr<QProcess> startClick(const QProcessEnvironment &display, qulonglong window, const QPoint &at)
{
    auto click = std::make_unique<QProcess>();
    click->setProcessEnvironment(display);
    click->start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                             QString::number(window), QString::number(at.x()),
                                             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    return click;
}

bool waitUntilGone(const QString &path, const QElapsedTimer &clock, qint64 limitMs)
{
    while (QFileInfo::exists(path)) {
        if (clock.elapsed() > limitMs)
            return false;
        QThread::usleep(500);
    }
    return true;
}

// The bytes every file is cut from: the same on every run.
QByteArray randomBlock()
{
    QByteArray block(2 << 20, Qt::Uninitialized);
    quint32 seed = 20261213;
    for (char &byte : block) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    return block;
}

// The installation below product with the uninstaller in its version folder, and
// the record that points at it.
bool prepareInstallation(const QString &product, const QString &installDir, const QByteArray &block)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/uninstall");
    if (!makeInstallation(product, block) || !QFile::copy(program, installDir + QStringLiteral("/uninstall")))
        return std::fprintf(stderr, "uninstallbench: cannot make the installation\n"), false;
    QFile::setPermissions(installDir + QStringLiteral("/uninstall"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeRecord(installDir);
    return true;
}

struct Uninstallation
{
    double seconds = 0;        // until the product folder is gone
    double removalSeconds = 0; // until the version folder is gone
};

// Finish, clicked again every 0.2 s in case a click lands before it shows, until
// the product folder is gone. The clicks may still be running then.
bool finishUntilGone(const QProcessEnvironment &env, qulonglong window, const QString &product, const QElapsedTimer &clock,
                     std::vector<std::unique_ptr<QProcess>> *clicks)
{
    const QPoint finishButton(3 + 130 + 155, 3 + 290 + 20);
    QElapsedTimer sinceClick;
    while (QFileInfo::exists(product)) {
        if (clock.elapsed() > 600000)
            return std::fprintf(stderr, "uninstallbench: the product folder stays\n"), false;
        if (clicks->empty() || sinceClick.elapsed() > 200) {
            clicks->push_back(startClick(env, window, finishButton));
            sinceClick.start();
        }
        QThread::usleep(500);
    }
    return true;
}

// One uninstallation from installDir, timed from the click on Uninstall.
bool uninstall(XSession &x, const QProcessEnvironment &env, const QString &root, const QString &product,
               const QString &installDir, Uninstallation *result)
{
    const QPoint uninstallButton(3 + 135 + 70, 3 + 40 + 200 + 20);
    QProcess uninstaller;
    uninstaller.setProcessEnvironment(env);
    uninstaller.setWorkingDirectory(root);
    uninstaller.start(installDir + QStringLiteral("/uninstall"), QStringList());
    uninstaller.waitForStarted(10000);
    const qulonglong window = x.waitForWindow(uninstaller.processId(), QStringLiteral("^Widget$"));
    if (!window) {
        std::fprintf(stderr, "uninstallbench: no window\n%s\n", uninstaller.readAllStandardError().constData());
        return false;
    }
    ::sync();
    QElapsedTimer clock;
    clock.start();
    auto commit = startClick(env, window, uninstallButton);
    // The version folder goes during the removal; Finish then shows.
    if (!waitUntilGone(installDir, clock, 60000))
        return std::fprintf(stderr, "uninstallbench: the version folder stays\n"), false;
    result->removalSeconds = clock.nsecsElapsed() / 1e9;
    std::vector<std::unique_ptr<QProcess>> clicks;
    if (!finishUntilGone(env, window, product, clock, &clicks))
        return false;
    result->seconds = clock.nsecsElapsed() / 1e9;
    commit->waitForFinished();
    for (const auto &click : clicks)
        click->waitForFinished();
    if (!uninstaller.waitForFinished(10000) || uninstaller.exitCode() != 0)
        return std::fprintf(stderr, "uninstallbench: the uninstaller did not end cleanly\n"), false;
    return true;
}

// rm -rf of an identical tree made in folder; -1 when it fails.
double timeRm(const QString &folder, const QByteArray &block)
{
    const QString copy = folder + QStringLiteral("/ZorvaneTK");
    if (!makeInstallation(copy, block))
        return std::fprintf(stderr, "uninstallbench: cannot make the tree\n"), -1;
    ::sync();
    QElapsedTimer rmClock;
    rmClock.start();
    QProcess remove;
    remove.start(QStringLiteral("rm"), {QStringLiteral("-rf"), copy});
    if (!remove.waitForFinished(-1) || remove.exitCode() != 0)
        return std::fprintf(stderr, "uninstallbench: rm failed\n"), -1;
    const double seconds = rmClock.nsecsElapsed() / 1e9;
    QDir(folder).removeRecursively();
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Timed runs of each (default 5)."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption workOption(QStringLiteral("work"),
                                        QStringLiteral("Folder for the sandboxes (default: a temporary one)."),
                                        QStringLiteral("dir"));
    parser.addOptions({runsOption, workOption});
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    if (!XSession::missingTools().isEmpty()) {
        std::fprintf(stderr, "uninstallbench: needs Xvfb and xdotool (scripts/setup installs them)\n");
        return 2;
    }
    QTemporaryDir temp((parser.isSet(workOption) ? parser.value(workOption) : QDir::tempPath())
                       + QStringLiteral("/uninstallbench-XXXXXX"));
    if (!temp.isValid())
        return std::fprintf(stderr, "uninstallbench: no work folder\n"), 1;
    const QByteArray block = randomBlock();
    XSession x;
    if (!x.start())
        return std::fprintf(stderr, "uninstallbench: %s\n", qPrintable(x.errorString())), 1;

    QList<double> ours, rm, ratios;
    for (int i = 0; i <= runs; ++i) {
        // The uninstaller in a fresh sandbox.
        const QString root = temp.path() + QStringLiteral("/run%1").arg(i);
        const QProcessEnvironment env = x.environment(BenchTools::enterSandbox(root));
        const QString product = root + QStringLiteral("/sys/opt/Zorvane/ZorvaneTK");
        const QString installDir = product + QStringLiteral("/1.0.0.12345");
        if (!prepareInstallation(product, installDir, block))
            return 1;
        if (i == 0) {
            int files = 0;
            const qint64 size = treeSize(product, &files);
            std::printf("installation: %.0f MB in %d files, %d runs each after one warm-up\n", size / 1e6, files, runs);
        }
        Uninstallation result;
        if (!uninstall(x, env, root, product, installDir, &result))
            return 1;
        QDir(root).removeRecursively();
        const double rmSeconds = timeRm(temp.path() + QStringLiteral("/rm%1").arg(i), block);
        if (rmSeconds < 0)
            return 1;

        std::printf("%s uninstall %.3f s (version folder gone after %.3f s), rm -rf %.3f s\n",
                    i == 0 ? "warm-up" : "run    ", result.seconds, result.removalSeconds, rmSeconds);
        std::fflush(stdout);
        if (i == 0)
            continue;
        ours << result.seconds;
        rm << rmSeconds;
        ratios << result.seconds / rmSeconds;
    }
    // Each pair ran back to back; the median of their ratios is the least
    // disturbed by load that comes and goes on a shared machine.
    std::printf("median: uninstall %.3f s, rm -rf %.3f s; median ratio of the pairs %.2f (goal <= 1.2)\n",
                median(ours), median(rm), median(ratios));
    return 0;
}
