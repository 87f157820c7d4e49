#pragma once
// The installer's prompts: each creates a MsgBox, waits for the answer and
// returns it.

#include <QObject>
#include <QString>

#include <functional>

class MsgBox;
class QWidget;

class MsgTool : public QObject
{
    Q_OBJECT
public:
    // The box's result: 0 for OK, 1 for Cancel or close. The box stands in the
    // middle of over, else of the active window, else of the screen.
    static int showMessage(int type, QString text, QWidget *over = nullptr);
    // OK only; closing the box gives 1.
    static int information(QString text, QWidget *over = nullptr);
    static int question(QString text, QWidget *over = nullptr);

    // For tests and unattended runs: when set, it is handed every box once the box
    // waits for its answer, and must answer it (by clicking one of its buttons).
    using Answerer = std::function<void(MsgBox *box)>;
    static void setAnswerer(Answerer answerer);
};
