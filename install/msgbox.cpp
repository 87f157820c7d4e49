#include "msgbox.h"
#include "ui_msgbox.h"

#include "resources.h"

#include <QCloseEvent>
#include <QEventLoop>

MsgBox::MsgBox(int type, QWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::MsgBox)
    , loop(new QEventLoop(this))
{
    initInstallResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowModal);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    if (type == 1)
        ui->noBtn->hide();
    raise();
    show();
    if (!chinese) {
        ui->title->setText(QStringLiteral("Prompt"));
        ui->okBtn->setText(QStringLiteral("OK"));
        ui->noBtn->setText(QStringLiteral("Cancel"));
    }
}

MsgBox::~MsgBox()
{
    loop->quit();
    delete ui;
}

void MsgBox::setText(QString text)
{
    ui->info->setText(text);
}

void MsgBox::exec()
{
    if (!answered)
        loop->exec();
}

int MsgBox::result()
{
    return resultCode;
}

void MsgBox::on_okBtn_clicked()
{
    answer(0);
}

void MsgBox::on_noBtn_clicked()
{
    answer(1);
}

void MsgBox::on_closeButton_clicked()
{
    answer(1);
}

void MsgBox::closeEvent(QCloseEvent *event)
{
    // Closed by the window system (Alt+F4): an unanswered box would leave its
    // caller waiting for ever behind an invisible window.
    if (!answered)
        answer(1);
    event->accept();
}

void MsgBox::answer(int value)
{
    if (answered)
        return;
    answered = true;
    resultCode = value;
    loop->quit();
    // Deletion waits for an outer event loop, which start-up does not run yet; the
    // answered box must not stay on screen meanwhile.
    hide();
    deleteLater();
}
