#include "widget.h"
#include "ui_widget.h"

#include "platform/programs.h"
#include "serviceconfig.h"
#include "switchover.h"
#include "updateerror.h"
#include "updatework.h"

#include <QDebug>
#include <QDir>
#include <QFontMetrics>
#include <QIcon>
#include <QThread>

namespace {

QString &serverOverride()
{
    static QString url;
    return url;
}

} // namespace

void Widget::setServer(const QString &url)
{
    serverOverride() = url;
}

Widget::Widget(QWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    Q_INIT_RESOURCE(update);
    ui->setupUi(this);

    if (!chinese) {
        name = nameEN;
        ui->update->setText(QStringLiteral("Update"));
        ui->ut->setText(QStringLiteral("Updates"));
    }
    ui->title->setText(name);

    if (third.isEmpty())
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/logo.png)"));
    else
        ui->label->setPixmap(QIcon(installDir + QStringLiteral("/ZV.ico")).pixmap(16, 16));

    if (!hasInstallation()) {
        // The program does not start without one (see main); a window built all
        // the same makes nothing and runs nothing.
        ui->update->setEnabled(false);
        qDebug() << "no recorded installation to update";
        return;
    }
    newDir = SwitchOver::prepareFolder(installDir, targetVersion);
    qDebug() << "installed:" << installPath;
    qDebug() << "new:" << newDir;

    on_update_clicked();
}

Widget::~Widget()
{
    stopWorker();
    // A run that did not reach the record leaves nothing behind once the window
    // goes; until then a retry reuses the folder. The marker shows it is ours.
    SwitchOver::discardUnfinished(newDir);
    delete ui;
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    // A run in progress ends here, before the window goes: its temporary file
    // is removed as the download is abandoned.
    stopWorker();
    close();
}

void Widget::on_update_clicked()
{
    if (thread) {
        // Only a successful run leaves its thread: this is Finish.
        Platform::startProgram(newDir + QDir::separator() + exe);
        close();
        return;
    }

    ui->update->setText(chinese ? QStringLiteral("更新中") : QStringLiteral("Updating"));
    ui->update->setEnabled(false);
    ui->minBtn->hide();
    // The close button stays: a server that trickles its answer would otherwise
    // hold the window for good, and closing ends the run at once.
    ui->closeBtn->show();
    ui->err->clear();
    ui->err->setToolTip(QString());
    failure.clear();
    logState();

    thread = new QThread(this);
    const ServiceConfig service(appDir);
    work = new UpdateWork(serverOverride().isEmpty() ? service.update() : serverOverride());
    work->setListKeys(service.listKeys());
    work->moveToThread(thread);
    connect(thread, &QThread::finished, work, &QObject::deleteLater);
    connect(work, &UpdateWork::content, this, &Widget::content);
    connect(work, &UpdateWork::reason, this, &Widget::reason);
    connect(work, &UpdateWork::error, this, &Widget::error);
    connect(work, &UpdateWork::pro, this, &Widget::pro);
    thread->start();
    QMetaObject::invokeMethod(work, "start", Q_ARG(bool, third == QLatin1String("Quorrin")));
}

void Widget::error(int err)
{
    ui->err->setText(messageFor(err));
    ui->err->setToolTip(failure);
    failure.clear();
    stopWorker();
    showIdle(chinese ? QStringLiteral("更新") : QStringLiteral("Update"));
}

void Widget::pro(int pro)
{
    ui->progressBar->setValue(pro);
    if (pro == 100)
        applyUpdate();
}

void Widget::reason(QString why)
{
    failure = why;
}

QString Widget::messageFor(int err) const
{
    const QString retry = chinese ? QStringLiteral("请重试！") : QStringLiteral("Please retry!");
    const QString message = UpdateError::text(err, chinese) + retry;
    if (failure.isEmpty())
        return message;
    // Two lines at most: a long path is shortened in its middle, where it says least.
    const QString label = chinese ? QStringLiteral("原因：") : QStringLiteral("Reason: ");
    const QFontMetrics metrics(ui->err->font());
    const int room = ui->err->width() - metrics.horizontalAdvance(label) - 2;
    const QString why = QString(failure).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return message + QLatin1Char('\n') + label + metrics.elidedText(why, Qt::ElideMiddle, room);
}

void Widget::content(QString note)
{
    ui->textEdit->setText(note);
    qDebug() << "note:" << ui->textEdit->toPlainText();
}

void Widget::applyUpdate()
{
    SwitchOver step(newDir, targetVersion, name);
    const SwitchOver::Result result = step.apply();
    failure = step.errorString();
    // A failed record too: Finish would claim an update that the record does not show.
    if (result != SwitchOver::Done) {
        error(UpdateError::of(result));
        return;
    }
    showIdle(chinese ? QStringLiteral("完成") : QStringLiteral("Finish"));
}

// The worker goes with its thread: the thread's end deletes it.
void Widget::stopWorker()
{
    if (!thread)
        return;
    work = nullptr;
    thread->requestInterruption();
    thread->quit();
    thread->wait();
    delete thread;
    thread = nullptr;
}

void Widget::showIdle(const QString &buttonText)
{
    ui->update->setText(buttonText);
    ui->update->setEnabled(true);
    ui->closeBtn->show();
    logState();
}

void Widget::logState()
{
    qDebug().noquote() << "state:" << ui->update->text() << (ui->update->isEnabled() ? "enabled" : "disabled")
                       << (ui->closeBtn->isHidden() ? "close hidden" : "close shown")
                       << (ui->minBtn->isHidden() ? "min hidden" : "min shown") << "message:"
                       << ui->err->text().replace(QLatin1Char('\n'), QLatin1String(" | "));
}
