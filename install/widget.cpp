#include "widget.h"
#include "ui_widget.h"

#include "channelreport.h"
#include "msgtool.h"
#include "platform/folders.h"
#include "platform/programs.h"
#include "resources.h"
#include "serviceconfig.h"
#include "xfunc.h"
#include "zipthread.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>

static Widget::FolderChooser &folderChooser()
{
    static Widget::FolderChooser chooser;
    return chooser;
}

static QString chooseFolder(QWidget *parent, const QString &caption, const QString &start)
{
    if (folderChooser())
        return folderChooser()(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

Widget::Widget(QWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    initInstallResources();
    ui->setupUi(this);

    QFile versionFile(QStringLiteral("version"));
    if (versionFile.open(QIODevice::ReadOnly | QIODevice::Text))
        version = QString::fromUtf8(versionFile.readAll())
                      .remove(QChar(0xFEFF)) // the mark Notepad puts in front of UTF-8
                      .remove(QLatin1Char('"'))
                      .trimmed();

    if (!chinese) {
        name = nameEN;
        ui->install->setText(QStringLiteral("Install"));
        ui->para->setText(QStringLiteral("Custom"));
        ui->browse->setText(QStringLiteral("Browse"));
        ui->startMenu->setText(QStringLiteral("Add to start menu"));
        ui->autoRun->setText(QStringLiteral("Auto-start-system"));
    }
    ui->title->setText(name);

    if (third.isEmpty()) {
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/logo.png)"));
    } else {
        ui->label->setPixmap(QIcon(appDir + QStringLiteral("/ZV.ico")).pixmap(16, 16));
        ui->label_bg->setStyleSheet(QStringLiteral("background-image: url(:/bg_third.png)"));
    }

    collapse();
    ui->path->setReadOnly(true);

    installDir = Platform::programFilesDir() + QDir::separator()
                 + (third.isEmpty() ? QStringLiteral("Zorvane") : third);
    ui->path->setText(installDir);
    ui->startMenu->setChecked(true);
    ui->autoRun->setChecked(true);
    qDebug() << installDir;
    ui->progressBar->hide();
}

Widget::~Widget()
{
    // The worker writes into the version folder; let it finish rather than leave
    // it running against a destroyed window.
    if (zipThread)
        zipThread->wait();
    delete ui;
}

bool Widget::hasVersion() const
{
    return !version.isEmpty();
}

QString Widget::targetDir() const
{
    return installDir;
}

QString Widget::productVersion() const
{
    return version;
}

ZipThread *Widget::zipWorker() const
{
    return zipThread;
}

QString Widget::versionFolder(const QString &base, const QString &key, const QString &version,
                              const QDateTime &when)
{
    const QChar sep = QDir::separator();
    return base + sep + key + sep + version + QLatin1Char('.') + when.toString(QStringLiteral("sszzz"));
}

void Widget::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void Widget::setInstallDir(const QString &dir)
{
    if (dir.isEmpty())
        return;
    installDir = QDir::toNativeSeparators(dir);
    on_install_clicked();
}

void Widget::setProgress(int value)
{
    ui->progressBar->setValue(value);
    if (ui->progressBar->value() == ui->progressBar->maximum())
        ui->progressBar->hide();
}

void Widget::collapse()
{
    ui->widget_2->setFixedHeight(380);
    setFixedHeight(386);
}

void Widget::expand()
{
    ui->widget_2->setFixedHeight(510);
    setFixedHeight(516);
}

void Widget::on_install_clicked()
{
    ui->minBtn->hide();
    ui->closeBtn->hide();

    if (ui->progressBar->value() == ui->progressBar->maximum()) {
        Platform::startProgram(installDir + QDir::separator() + exe);
        close();
        return;
    }

    ui->progressBar->show();
    ui->install->hide();
    ui->para->hide();
    collapse();

    const QString zipFile = appDir + QStringLiteral("/files.zip");
    qDebug() << "exist zip" << QFile::exists(zipFile);

    zipThread = new ZipThread(this);
    connect(zipThread, &QThread::finished, this, &Widget::zipOver);
    connect(zipThread, &ZipThread::oneOk, this, &Widget::oneOk);

    installDir = versionFolder(installDir, productKey(), version, QDateTime::currentDateTime());
    zipThread->setPaths(zipFile, installDir);
    zipThread->start();
    setProgress(10);
}

void Widget::on_para_clicked()
{
    QString style = ui->para->styleSheet();
    if (height() >= 500) {
        collapse();
        style.replace(QLatin1String("up.png"), QLatin1String("down.png"));
    } else {
        expand();
        style.replace(QLatin1String("down.png"), QLatin1String("up.png"));
    }
    ui->para->setStyleSheet(style);
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_browse_clicked()
{
    const QString caption = chinese ? QStringLiteral("选择安装目录") : QStringLiteral("Choose install dir");
    const QString dir = chooseFolder(this, caption, QStringLiteral("/home"));
    qDebug() << "getExistingDirectory:" << dir;
    if (dir.isEmpty())
        return;
    ui->path->setText(QDir::toNativeSeparators(dir));
    installDir = ui->path->text();
    ui->path->repaint();
    ui->path->setCursorPosition(0);
}

namespace {

// Copied from the package beside the installer into the version folder.
const char *const runtimeLibraries[] = {
    "Qt5Widgets.dll", "Qt5Gui.dll", "Qt5Core.dll", "msvcr100.dll",
    "msvcp100.dll",   "icuuc52.dll", "icuin52.dll", "icudt52.dll",
};

// The 3ds Max start-up scripts and plug-in libraries of the maker's older client.
const char *const olderClientFiles[] = {
    "o_kiln_fn.mse", "o_zorvane_1.mse", "o_zorvane_2.mse", "kiln_fn.mse",        "zorvane_1.mse",
    "zorvane_2.mse", "Skyloft.dll",     "Newtonsoft.Json.dll", "Hostlink.dll",
};

const char urlInfoAbout[] = "https://www.zorvane.com";
const char publisher[] = "Tessaly Software Co., Ltd.";

// The client's command line in the autostart value. A path with a space is
// quoted, or Windows would first try to run "C:\Program.exe".
QString autoRunCommand(const QString &clientExe)
{
    const QString program = clientExe.contains(QLatin1Char(' ')) ? QLatin1Char('"') + clientExe + QLatin1Char('"')
                                                                  : clientExe;
    return program + QStringLiteral(" RegAutoRun");
}

// A product name that is a single path component, so the link and folder
// names built from it stay inside the Start-menu and desktop folders.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Deletes the older client's files by their exact names directly inside the
// folder its record names: files and links only (a link itself, never what it
// points to), never a folder that happens to carry one of the names.
void removeOlderClient()
{
    const QString folder = XFunc::getValue(QStringLiteral("Software\\Tessaly\\Brindle\\Settings"),
                                           QStringLiteral("InstallDir"))
                               .toString();
    if (folder.isEmpty())
        return;
    const QDir dir(QDir::fromNativeSeparators(folder));
    if (dir.isRelative()) {
        qDebug() << "older client: ignoring a relative folder" << folder;
        return;
    }
    for (const char *name : olderClientFiles) {
        const QString path = dir.filePath(QLatin1String(name));
        const QFileInfo info(path);
        if (!info.isSymLink() && !info.isFile())
            continue;
        if (!info.isSymLink())
            QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        qDebug() << "older client:" << QDir::toNativeSeparators(path) << QFile::remove(path);
    }
}

} // namespace

void Widget::zipOver()
{
    QElapsedTimer timer;
    timer.start();
    const QChar sep = QDir::separator();
    const QString clientExe = installDir + sep + exe;
    const QString uninstallExe = installDir + sep + QStringLiteral("uninstall.exe");
    const int extracted = zipThread ? zipThread->extracted().size() : 0;
    qDebug() << "extraction finished:" << extracted << "entries in" << installDir;

    // An extraction that failed left nothing to register.
    if (extracted == 0) {
        abandon(chinese ? QStringLiteral("安装失败：安装文件无法解压，客户端未安装。")
                        : QStringLiteral("Installation failed: the installation files could not be extracted; "
                                         "the client was not installed."));
        return;
    }

    setProgress(40);
    for (const char *library : runtimeLibraries) // QFile::copy never replaces a target
        QFile::copy(appDir + sep + QLatin1String(library), installDir + sep + QLatin1String(library));

    const QString appData = XFunc::getValue(
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
        QStringLiteral("AppData")).toString().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!appData.isEmpty()) { // never a "/ZorvaneTK" at the root of the drive
        const QString userData = appData + QLatin1Char('/') + productKey();
        QDir().mkpath(userData);
        QDir().mkpath(userData + QStringLiteral("/AllUser"));
        QFile::copy(appDir + QStringLiteral("/SPCache"), userData + QStringLiteral("/AllUser/SPCache"));
    }

    const QString archivedExe = installDir + sep + QStringLiteral("ZorvaneTK.exe");
    if (archivedExe != clientExe && !QFile::rename(archivedExe, clientExe)) {
        abandon(chinese ? QStringLiteral("重命名失败") : QStringLiteral("Rename file error"));
        return;
    }
    if (!QFileInfo(clientExe).isFile()) {
        abandon(chinese ? QStringLiteral("安装失败：安装文件中没有客户端程序，客户端未安装。")
                        : QStringLiteral("Installation failed: the installation files hold no client program; "
                                         "the client was not installed."));
        return;
    }

    QFile::copy(appDir + QStringLiteral("/ZV.ico"), installDir + QStringLiteral("/ZV.ico"));
    if (!third.isEmpty() && !ChangeExeIcon(installDir + QStringLiteral("/ZV.ico"), clientExe)) {
        abandon(chinese ? QStringLiteral("换图标失败") : QStringLiteral("Change icon error"));
        return;
    }
    setProgress(50);

    const QString menuFolder = startMenuPath() + QLatin1Char('/') + name;
    const QString desktopLink = desktopPath() + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(name);
    if (isPlainName(name)) {
        if (QFileInfo::exists(menuFolder))
            veryDel(menuFolder);
        veryDel(desktopLink);
    }
    if (ui->startMenu->isChecked()) {
        // On Windows the Start-menu folder always exists; elsewhere it may not yet.
        QDir().mkpath(menuFolder);
        const QString start = QStringLiteral("%1%2").arg(chinese ? QStringLiteral("启动") : QStringLiteral("start "), name);
        const QString remove = QStringLiteral("%1%2").arg(chinese ? QStringLiteral("卸载") : QStringLiteral("uninstall "), name);
        QFile::link(clientExe, menuFolder + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(start));
        QFile::link(uninstallExe, menuFolder + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(remove));
    }
    QDir().mkpath(desktopPath());
    QFile::link(clientExe, desktopLink);
    setProgress(60);
    setProgress(70);

    if (ui->autoRun->isChecked())
        runReg->setValue(exe, autoRunCommand(clientExe));

    uninstallReg->beginGroup(productKey());
    uninstallReg->setValue(QStringLiteral("DisplayName"), name);
    uninstallReg->setValue(QStringLiteral("UninstallString"), uninstallExe);
    uninstallReg->setValue(QStringLiteral("installDir"), installDir);
    uninstallReg->setValue(QStringLiteral("DisplayVersion"), version);
    if (third.isEmpty()) {
        uninstallReg->setValue(QStringLiteral("URLInfoAbout"), QLatin1String(urlInfoAbout));
        uninstallReg->setValue(QStringLiteral("Publisher"), QLatin1String(publisher));
    }
    uninstallReg->setValue(QStringLiteral("DisplayIcon"), clientExe);
    uninstallReg->endGroup();

    QSettings *record = getSettings();
    record->setValue(QStringLiteral("ThirdPart"), third);
    record->setValue(QStringLiteral("Language"), chinese ? QStringLiteral("zh_cn") : QStringLiteral("en_us"));
    record->setValue(QStringLiteral("InstallDir"), installDir);
    record->setValue(QStringLiteral("info"),
                     XFunc::toJsonString(QJsonObject{{QStringLiteral("third"), third},
                                                     {QStringLiteral("name"), name},
                                                     {QStringLiteral("nameEN"), nameEN},
                                                     {QStringLiteral("exe"), exe},
                                                     {QStringLiteral("mark"), mark},
                                                     {QStringLiteral("lang"), lang}}));
    // The record must be on disk before the installer can end.
    runReg->sync();
    uninstallReg->sync();
    record->sync();

    Platform::openPermissions(QFileInfo(installDir).absolutePath());
    removeOlderClient();
    setProgress(100);

    if (!channelReport)
        channelReport = new ChannelReport(this);
    channelReport->send(ServiceConfig(appDir).channel(), mark);

    ui->install->setText(chinese ? QStringLiteral("开启%1").arg(name) : QStringLiteral("Finish"));
    ui->install->show();
    ui->closeBtn->show();
    qDebug() << "finish" << ui->install->text() << "- finishing took" << timer.elapsed() << "ms";
}

void Widget::abandon(const QString &message)
{
    // Nothing of this run is registered yet: take its version folder away first,
    // so an installer that is killed while the message shows leaves nothing either.
    qDebug() << "installation abandoned:" << message;
    veryDel(installDir);
    MsgTool::information(message);
    QCoreApplication::exit(0);
}

void Widget::oneOk()
{
    ++extractedCount;
    setProgress(extractedCount / 3);
}
