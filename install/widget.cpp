/*
 * Builds the installer window and drives one installation from the click to the finish.
 * on_install_clicked() picks a fresh version folder below the chosen base, marks it incomplete and
 * starts a ZipThread. The thread's finished signal runs zipOver(), which checks the extraction,
 * copies libraries, brands the client, writes the record, replaces shortcuts, opens permissions,
 * removes the older client's files and sends the channel report, emitting stepDone after each
 * step. A failing step goes to abandon(), which deletes the version folder and then either emits
 * failed for a silent run or shows a box and exits. Once the bar is full, the same button starts
 * the client and closes the window.
 */
#include "widget.h"
#include "ui_widget.h"

#include "channelreport.h"
#include "clientbranding.h"
#include "installfolder.h"
#include "installrecord.h"
#include "msgtool.h"
#include "platform/filemodes.h"
#include "platform/folders.h"
#include "platform/programs.h"
#include "resources.h"
#include "serviceconfig.h"
#include "shortcuts.h"
#include "treeremoval.h"
#include "versionfolder.h"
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

// A function-local static, so a chooser set by setFolderChooser() applies to every Widget.
static Widget::FolderChooser &folderChooser()
{
    static Widget::FolderChooser chooser;
    return chooser;
}

static QString chooseFolder(QWidget *parent, const QString &caption, const QString &start)
{
    // An empty chooser falls back to the native folder dialog.
    if (folderChooser())
        return folderChooser()(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

Widget::Widget(QWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    // Called before any resource picture is referenced, whether here or in setupUi().
    initInstallResources();
    ui->setupUi(this);

    // Read from a file named version in the current directory. It is empty when the file is
    // missing, which Startup treats as a damaged package.
    version = readVersion();

    // The form's texts are only replaced for English, and name takes the English product name.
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

    // The default base is the platform's programs folder plus the partner name or the standard
    // name. on_install_clicked() adds the version folder below it.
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

QString Widget::readVersion()
{
    QFile versionFile(QStringLiteral("version"));
    if (!versionFile.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // Quotes are removed anywhere in the text, not only at the ends, before the text is trimmed.
    return QString::fromUtf8(versionFile.readAll())
        .remove(QChar(0xFEFF)) // the mark Notepad puts in front of UTF-8
        .remove(QLatin1Char('"'))
        .trimmed();
}

bool Widget::hasVersion() const
{
    return !version.isEmpty();
}

QString Widget::targetDir() const
{
    return installDir;
}

QString Widget::browseStart(const QString &shown)
{
    // Blank or relative text opens the dialog at the home folder.
    if (shown.trimmed().isEmpty())
        return QDir::homePath();
    QString folder = QDir::cleanPath(QDir::fromNativeSeparators(shown));
    if (QDir::isRelativePath(folder))
        return QDir::homePath();
    // Walks up to the nearest existing folder, stopping at a root. Example: C:/Apps/New/1.2, where
    // only C:/Apps exists, yields C:/Apps.
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

void Widget::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void Widget::setInstallDir(const QString &dir)
{
    // Empty means no folder was chosen, so nothing starts and the window waits for the user.
    if (dir.isEmpty())
        return;
    installDir = QDir::toNativeSeparators(dir);
    // Starts the installation as if Install had been clicked.
    on_install_clicked();
}

void Widget::setUnattended(bool startMenu, bool autoRun)
{
    unattended = true;
    ui->startMenu->setChecked(startMenu);
    ui->autoRun->setChecked(autoRun);
}

void Widget::setProgress(int value)
{
    ui->progressBar->setValue(value);
    // Emits the value the bar accepted, which may have been clamped to its range.
    emit progressed(ui->progressBar->value());
    // A full bar hides itself; on_install_clicked() reads a full value as meaning the installation
    // is done.
    if (ui->progressBar->value() == ui->progressBar->maximum())
        ui->progressBar->hide();
}

void Widget::collapse()
{
    ui->widget_2->setFixedHeight(CollapsedPanelHeight);
    setFixedHeight(CollapsedPanelHeight + 2 * FrameMargin);
}

void Widget::expand()
{
    ui->widget_2->setFixedHeight(ExpandedPanelHeight);
    setFixedHeight(ExpandedPanelHeight + 2 * FrameMargin);
}

void Widget::on_install_clicked()
{
    ui->minBtn->hide();
    ui->closeBtn->hide();

    // A full bar means the installation has finished. The button, relabelled by showFinish(), now
    // launches the client and closes the window.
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

    // The thread is parented to the window, and the destructor waits for it.
    zipThread = new ZipThread(this);
    connect(zipThread, &QThread::finished, this, &Widget::zipOver);
    connect(zipThread, &ZipThread::extractedPercent, this, &Widget::extractedPercent);

    // installDir changes meaning here, from the chosen base to the new version folder inside it,
    // derived from the product key, the version and the current time.
    installDir = VersionFolder::inBase(installDir, productKey(), version, QDateTime::currentDateTime());
    {
        // Leftover version folders beside the new one are removed, except the two that the record
        // still names.
        const InstallRecord record(productKey());
        VersionFolder::removeAbandoned(QFileInfo(installDir).absolutePath(),
                                       {record.installDir(), record.settingsInstallDir()});
    }
    // Marked incomplete before extraction; writeRecord() or abandon() later marks it complete.
    VersionFolder::markIncomplete(installDir);
    zipThread->setPaths(zipFile, installDir);
    zipThread->start();
    // Set after start(); extractedPercent() raises the bar from this value.
    setProgress(ProgressStart);
}

void Widget::on_para_clicked()
{
    QString style = ui->para->styleSheet();
    // A height above the collapsed size means the panel is expanded. The arrow picture in the
    // style sheet is swapped to match.
    if (height() > CollapsedPanelHeight + 2 * FrameMargin) {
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
    const QString dir = chooseFolder(this, caption, browseStart(ui->path->text()));
    qDebug() << "getExistingDirectory:" << dir;
    if (dir.isEmpty())
        return;
    ui->path->setText(QDir::toNativeSeparators(dir));
    // installDir takes the native-separator form shown in the field.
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

// The extraction's cause of failure, as the user reads it.
QString failureText(ZipTool::Failure failure, bool chinese)
{
    switch (failure) {
    case ZipTool::ArchiveMissing:
        return chinese ? QStringLiteral("找不到安装文件") : QStringLiteral("the installation file is missing");
    case ZipTool::UnsafeName:
        return chinese ? QStringLiteral("安装文件中有不安全的文件名")
                       : QStringLiteral("the installation file holds an unsafe file name");
    case ZipTool::DiskFull:
        return chinese ? QStringLiteral("磁盘已满") : QStringLiteral("the disk is full");
    case ZipTool::NotWritable:
        return chinese ? QStringLiteral("安装目录无法写入") : QStringLiteral("the folder cannot be written");
    // NoFailure and ArchiveDamaged fall through to the damaged text, as does any value the switch
    // does not name.
    case ZipTool::NoFailure:
    case ZipTool::ArchiveDamaged:
        break;
    }
    return chinese ? QStringLiteral("安装文件已损坏") : QStringLiteral("the installation file is damaged");
}

} // namespace

void Widget::zipOver()
{
    QElapsedTimer timer;
    timer.start();
    qDebug() << "extraction finished in" << installDir;

    // Each failing step has already called abandon(), so zipOver() only stops here.
    if (!checkExtraction())
        return;
    emit stepDone(QStringLiteral("extracted files.zip into %1").arg(QDir::toNativeSeparators(installDir)));
    setProgress(ProgressExtracted);
    // Copying and preparing per-user data report no failure, so the run goes on whatever they do.
    copyRuntimeLibraries();
    emit stepDone(QStringLiteral("copied the runtime libraries"));
    preparePerUserData();
    emit stepDone(QStringLiteral("prepared the per-user data folder"));
    if (!brandClient())
        return;
    emit stepDone(QStringLiteral("named the client %1").arg(exe));
    setProgress(ProgressBranded);
    if (!writeRecord())
        return;
    emit stepDone(QStringLiteral("wrote the installation record"));
    replaceShortcuts();
    emit stepDone(QStringLiteral("created the shortcuts"));
    setProgress(ProgressLinked);
    setProgress(ProgressRecorded);
    QString why;
    // A permissions failure is logged as a step but does not stop the installation.
    if (InstallFolder(installDir, productKey()).openProductFolder(&why))
        emit stepDone(QStringLiteral("gave the desktop user the product folder"));
    else
        emit stepDone(QStringLiteral("left the product folder's permissions as they are: %1").arg(why));
    removeOlderClient();
    emit stepDone(QStringLiteral("looked for the older client's files and removed them"));
    setProgress(ProgressDone);
    // The report is sent before the finish button shows. installed() comes last, so a silent run's
    // ten-second wait starts only after sending.
    sendChannelReport();
    emit stepDone(QStringLiteral("sent the channel report"));
    showFinish();
    qDebug() << "finish" << ui->install->text() << "- finishing took" << timer.elapsed() << "ms";
    emit installed();
}

bool Widget::checkExtraction()
{
    // An extraction that failed left nothing to register.
    if (zipThread && !zipThread->extracted().isEmpty())
        return true;
    // Without a worker, the cause is reported as a missing archive.
    const ZipTool::Failure failure = zipThread ? zipThread->failure() : ZipTool::ArchiveMissing;
    abandon(ExitCode::ExtractionFailed, chinese ? QStringLiteral("安装失败：%1，客户端未安装。").arg(failureText(failure, true))
                    : QStringLiteral("Installation failed: %1; the client was not installed.")
                          .arg(failureText(failure, false)));
    return false;
}

void Widget::copyRuntimeLibraries()
{
    const QChar sep = QDir::separator();
    for (const char *library : runtimeLibraries) // QFile::copy never replaces a target
        QFile::copy(appDir + sep + QLatin1String(library), installDir + sep + QLatin1String(library));
}

void Widget::preparePerUserData()
{
    // Reads the AppData entry under this key path through XFunc::getValue, with backslashes turned
    // into slashes.
    const QString appData = XFunc::getValue(
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
        QStringLiteral("AppData")).toString().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (appData.isEmpty()) // never a "/ZorvaneTK" at the root of the drive
        return;
    const QString userData = appData + QLatin1Char('/') + productKey();
    QDir().mkpath(userData);
    QDir().mkpath(userData + QStringLiteral("/AllUser"));
    // QFile::copy leaves an existing SPCache in place.
    QFile::copy(appDir + QStringLiteral("/SPCache"), userData + QStringLiteral("/AllUser/SPCache"));
}

bool Widget::brandClient()
{
    QString why;
    if (!ClientBranding::renameClient(installDir, exe, false, &why)) {
        // When the expected name is the shipped one, a failed rename means the archive lacked the
        // client. The package is then reported damaged rather than the rename.
        if (exe != ClientBranding::shippedName())
            abandon(ExitCode::BrandingFailed, chinese ? QStringLiteral("重命名失败") : QStringLiteral("Rename file error"), why);
        else
            abandon(ExitCode::PackageDamaged, chinese ? QStringLiteral("安装失败：安装文件中没有客户端程序，客户端未安装。")
                            : QStringLiteral("Installation failed: the installation files hold no client program; "
                                             "the client was not installed."));
        return false;
    }
    Platform::makeExecutable(InstallRecord::uninstallerPath(installDir));
    // In the standard edition the icon is only copied beside the client. A partner edition has
    // applyIcon() put its icon on the client, and a failure abandons the installation.
    if (third.isEmpty()) {
        QFile::copy(appDir + QStringLiteral("/ZV.ico"), installDir + QStringLiteral("/ZV.ico"));
        return true;
    }
    if (!ClientBranding::applyIcon(installDir, exe, appDir + QStringLiteral("/ZV.ico"),
                                   BaseWidget::IconOrder::FileOrder)) {
        const QString client = QDir::toNativeSeparators(InstallRecord::clientPath(installDir, exe));
        abandon(ExitCode::BrandingFailed, chinese ? QStringLiteral("换图标失败") : QStringLiteral("Change icon error"),
                chinese ? QStringLiteral("无法更换 %1 的图标").arg(client)
                        : QStringLiteral("the icon of %1 cannot be changed").arg(client));
        return false;
    }
    return true;
}

bool Widget::writeRecord()
{
    InstallRecord record(productKey());
    InstallRecord::Installation installation;
    installation.profile = {exe, name, nameEN, third, mark, lang};
    installation.chinese = chinese;
    installation.version = version;
    installation.installDir = installDir;
    installation.autoRun = ui->autoRun->isChecked();
    // Only a written record marks the folder complete; otherwise abandon() removes the folder.
    if (record.writeInstallation(installation)) {
        VersionFolder::markComplete(installDir);
        return true;
    }
    abandon(ExitCode::RecordNotWritable, chinese ? QStringLiteral("安装失败：无法写入安装记录，客户端未安装。")
                    : QStringLiteral("Installation failed: the installation record cannot be written; "
                                     "the client was not installed."),
            record.errorString());
    return false;
}

void Widget::replaceShortcuts()
{
    const QString clientExe = InstallRecord::clientPath(installDir, exe);
    Shortcuts shortcuts(name, chinese);
    // Old shortcuts go first. The desktop shortcut is always made, the start-menu one only when
    // its box is checked.
    shortcuts.removeOld();
    if (ui->startMenu->isChecked())
        shortcuts.createMenu(clientExe, InstallRecord::uninstallerPath(installDir));
    shortcuts.createDesktop(clientExe);
}

// Deletes the older client's files by their exact names directly inside the
// folder its record names: files and links only (a link itself, never what it
// points to), never a folder that happens to carry one of the names.
void Widget::removeOlderClient()
{
    const QString folder = XFunc::getValue(QStringLiteral("Software\\Tessaly\\Brindle\\Settings"),
                                           QStringLiteral("InstallDir"))
                               .toString();
    if (folder.isEmpty())
        return;
    const QDir dir(QDir::fromNativeSeparators(folder));
    // A relative value is skipped rather than resolved against the current directory.
    if (dir.isRelative()) {
        qDebug() << "older client: ignoring a relative folder" << folder;
        return;
    }
    for (const char *name : olderClientFiles) {
        const QString path = dir.filePath(QLatin1String(name));
        const QFileInfo info(path);
        // isFile() follows links, so isSymLink() is what accepts a link, even when its target is a
        // folder or is gone.
        if (!info.isSymLink() && !info.isFile())
            continue;
        // Write permission is added only to real files, so a read-only one can still be removed; a
        // link's target is left untouched.
        if (!info.isSymLink())
            QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        qDebug() << "older client:" << QDir::toNativeSeparators(path) << QFile::remove(path);
    }
}

void Widget::sendChannelReport()
{
    // Created once and reused, with its answered signal forwarded as reportSent.
    if (!channelReport) {
        channelReport = new ChannelReport(this);
        connect(channelReport, &ChannelReport::answered, this, &Widget::reportSent);
    }
    channelReport->send(ServiceConfig(appDir).channel(), mark);
}

void Widget::showFinish()
{
    // The install button is reused as the finish button, labelled with the product name in
    // Chinese.
    ui->install->setText(chinese ? QStringLiteral("开启%1").arg(name) : QStringLiteral("Finish"));
    ui->install->show();
    ui->closeBtn->show();
}

void Widget::abandon(ExitCode code, const QString &message, const QString &reason)
{
    // The fixed text stays as users and support know it; the reason goes below.
    QString text = message;
    if (!reason.isEmpty())
        text += (chinese ? QStringLiteral("\n原因：") : QStringLiteral("\nReason: ")) + reason;
    // Nothing of this run is registered yet: take its version folder away first,
    // so an installer that is killed while the message shows leaves nothing either.
    qDebug() << "installation abandoned:" << text;
    veryDel(installDir);
    // The incomplete mark is cleared after the deletion, and emptied parent folders are removed as
    // well.
    VersionFolder::markComplete(installDir);
    TreeRemoval::removeEmptyParents(QFileInfo(installDir).absolutePath());
    // A silent run reports through failed and leaves its handler to end the loop. Interactively
    // the box blocks first, and then the loop exits with 0.
    if (unattended) {
        emit failed(code, message, reason);
        return;
    }
    MsgTool::information(text, this);
    QCoreApplication::exit(0);
}

void Widget::extractedPercent(int percent)
{
    // Extraction moves the bar up to just below the finishing steps' first value,
    // so only the finishing steps can fill it. Two workers report, and a lower
    // percent can arrive after a higher one: the bar only rises.
    const int value = ProgressStart + (ProgressExtracted - 1 - ProgressStart) * qBound(0, percent, 100) / 100;
    if (value > ui->progressBar->value())
        setProgress(value);
}
