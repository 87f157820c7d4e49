#pragma once
// The uninstaller's window: a confirmation page, the reason page (Chinese
// interface of the standard edition), and the progress view of the removal.
// Closing the finished window has the product folder removed after the exit.

#include "basewidget.h"
#include "removal.h"

#include <memory>

class QButtonGroup;
class QCloseEvent;
class QNetworkAccessManager;
class QNetworkReply;

namespace Ui {
class Widget;
}

class Widget : public BaseWidget
{
    Q_OBJECT
public:
    explicit Widget(QWidget *parent = nullptr);
    // The same window asking the feedback service at serviceBase rather than the
    // profile's "server/bs".
    Widget(const QString &serviceBase, QWidget *parent);
    ~Widget() override;

    bool isRemovalDone() const { return removalDone; }

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_uninstall_clicked();
    void on_uninstall_commit_clicked();
    void on_uninstall_ok_clicked();
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_cancel_clicked();
    void checkToggle(int idx, bool check);
    void repllyFinished(QNetworkReply *reply);
    void on_textEdit_textChanged();

private:
    Removal::Product product() const;
    void sendFeedback();
    void doUninstall();
    void showLeftovers(const QList<Removal::Leftover> &leftovers);
    // Sets the bar (hidden once full) and lets the window paint it.
    void setProgress(int value);

    std::unique_ptr<Ui::Widget> ui;
    QButtonGroup *reasonGroup = nullptr;
    QNetworkAccessManager *netManager = nullptr;
    QNetworkReply *reasonsReply = nullptr;
    QString serviceBase;
    bool removing = false;
    bool removalDone = false;
    bool leftoverScheduled = false;
};
