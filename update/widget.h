#pragma once
// The updater's window: the product name, the update notes, a progress bar, a
// message line and one button that reads "Update" while a run can be started and
// "Finish" once the new version is in place. The work runs in an UpdateWork on a
// thread of its own; the switch-over to the new folder runs here.

#include "basewidget.h"

class QThread;
class UpdateWork;

namespace Ui {
class Widget;
}

class Widget : public BaseWidget
{
    Q_OBJECT
public:
    // Builds the window and starts the first run at once.
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    QString newFolder() const { return newDir; }

    // Tests only: an update server in place of the one "service.ini" names (empty: that one).
    static void setServer(const QString &url);

private slots:
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_update_clicked();
    void error(int err);
    void pro(int pro);
    void content(QString note);
    // Why the next error() fails; shown under its text.
    void reason(QString why);

private:
    void applyUpdate();
    void stopWorker();
    void showIdle(const QString &buttonText);
    // The fixed text of err, with the reason, if one came, on a second line.
    QString messageFor(int err) const;
    // One diagnostic line with the button, its state and the message.
    void logState();

    Ui::Widget *ui;
    QThread *thread = nullptr;
    UpdateWork *work = nullptr;
    QString newDir;
    QString failure; // the reason for the next error()
};
