#include "msgbox.h"
#include "ui_msgbox.h"

#include "resources.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>

MsgBox::MsgBox(int type, QWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::MsgBox)
    , loop(new QEventLoop(this))
{
    initInstallResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowModal);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    if (type == Information)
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

void MsgBox::centreOver(const QWidget *window)
{
    QRect area;
    if (window && window->isVisible())
        area = window->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        area = screen->availableGeometry();
    else if (const QScreen *primary = QGuiApplication::primaryScreen())
        area = primary->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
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
