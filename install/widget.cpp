#include "widget.h"
#include "ui_widget.h"

#include "platform/folders.h"
#include "platform/programs.h"
#include "resources.h"
#include "zipthread.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>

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

void Widget::zipOver()
{
    qDebug() << "extraction finished:" << zipThread->extracted().size() << "entries in"
             << QDir::toNativeSeparators(installDir);
}

void Widget::oneOk()
{
    ++extractedCount;
    setProgress(extractedCount / 3);
}
