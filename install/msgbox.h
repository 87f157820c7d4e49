#pragma once
// The installer's own prompt: a small frameless box with a message, OK and
// (for questions) Cancel, that looks like the rest of the suite.

#include "basewidget.h"

class QEventLoop;

namespace Ui {
class MsgBox;
}

class MsgBox : public BaseWidget
{
    Q_OBJECT
public:
    enum Type { Information = 1, Question = 2 };

    // Information: OK only; Question: OK and Cancel. The box shows itself at once.
    explicit MsgBox(int type, QWidget *parent = nullptr);
    ~MsgBox() override;

    void setText(QString text);
    // Puts the box in the middle of window, or of the screen when there is none.
    void centreOver(const QWidget *window);
    // Waits in the box's own event loop until it is answered.
    void exec();
    // 0 for OK, 1 for Cancel or close.
    int result();

private slots:
    void on_okBtn_clicked();
    void on_noBtn_clicked();
    void on_closeButton_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void answer(int value);

    Ui::MsgBox *ui;
    QEventLoop *loop;
    int resultCode = 0;
    bool answered = false;
};
