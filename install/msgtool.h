#pragma once
// The installer's prompts: each creates a MsgBox, waits for the answer and
// returns it.

#include <QObject>
#include <QString>

#include <functional>

class MsgBox;

class MsgTool : public QObject
{
    Q_OBJECT
public:
    // The box's result: 0 for OK, 1 for Cancel or close.
    static int showMessage(int type, QString text);
    // OK only; closing the box gives 1.
    static int information(QString text);
    static int question(QString text);

    // For tests and unattended runs: when set, it is handed every box once the box
    // waits for its answer, and must answer it (by clicking one of its buttons).
    using Answerer = std::function<void(MsgBox *box)>;
    static void setAnswerer(Answerer answerer);
};
