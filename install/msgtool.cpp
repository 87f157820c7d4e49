/*
 * Shows a MsgBox modally and returns its answer. An optional answerer hook, kept in a
 * function-local static, is handed each box through a zero-delay timer, so it runs only once
 * exec() has entered the box's own event loop.
 */
#include "msgtool.h"

#include "msgbox.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

static MsgTool::Answerer &answerer()
{
    static MsgTool::Answerer hook;
    return hook;
}

int MsgTool::showMessage(int type, QString text, QWidget *over)
{
    auto *box = new MsgBox(type, nullptr);
    box->setText(text);
    box->centreOver(over ? over : QApplication::activeWindow());
    if (answerer()) {
        // The guard turns null if the box is destroyed before the timer fires, so the hook is
        // never handed a dangling pointer.
        QPointer<MsgBox> guard(box);
        QTimer::singleShot(0, box, [guard] {
            if (guard)
                answerer()(guard);
        });
    }
    box->exec();
    return box->result();
}

int MsgTool::information(QString text, QWidget *over)
{
    return showMessage(MsgBox::Information, text, over);
}

int MsgTool::question(QString text, QWidget *over)
{
    return showMessage(MsgBox::Question, text, over);
}

void MsgTool::setAnswerer(Answerer hook)
{
    answerer() = std::move(hook);
}
