#include "msgtool.h"

#include "msgbox.h"

#include <QPointer>
#include <QTimer>

static MsgTool::Answerer &answerer()
{
    static MsgTool::Answerer hook;
    return hook;
}

int MsgTool::showMessage(int type, QString text)
{
    auto *box = new MsgBox(type, nullptr);
    box->setText(text);
    if (answerer()) {
        QPointer<MsgBox> guard(box);
        QTimer::singleShot(0, box, [guard] {
            if (guard)
                answerer()(guard);
        });
    }
    box->exec();
    return box->result();
}

int MsgTool::information(QString text)
{
    return showMessage(1, text);
}

int MsgTool::question(QString text)
{
    return showMessage(2, text);
}

void MsgTool::setAnswerer(Answerer hook)
{
    answerer() = std::move(hook);
}
