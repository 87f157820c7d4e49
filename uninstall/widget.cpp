#include "widget.h"
#include "ui_widget.h"

#include "feedback.h"
#include "platform/programs.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTextCursor>

#include <algorithm>

static void initUninstallResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(uninstall);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

const int otherGroupId = 5;
const int maxOtherLength = 100;

} // namespace

Widget::Widget(QWidget *parent)
    : Widget(QString(), parent)
{
}

Widget::Widget(const QString &base, QWidget *parent)
    : BaseWidget(parent)
    , ui(std::make_unique<Ui::Widget>())
    , serviceBase(base.isNull() ? bs : base)
{
    initUninstallResources();
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(0);
    ui->uninstall_ok->hide();
    ui->message->hide();

    if (!chinese) {
        name = nameEN;
        ui->uninstall->setText(QStringLiteral("Uninstall"));
        ui->cancel->setText(QStringLiteral("Cancel"));
        ui->uninstall_commit->setText(QStringLiteral("Uninstall"));
        ui->uninstall_ok->setText(QStringLiteral("Finish"));
    }
    ui->title->setText(name);

    if (!third.isEmpty()) {
        // With a profile beside the program there is no recorded folder; the icon lies beside it too.
        const QString folder = installDir.isEmpty() ? appDir : installDir;
        ui->label->setPixmap(QIcon(folder + QStringLiteral("/ZV.ico")).pixmap(16, 16));
        ui->label_bg->setStyleSheet(QStringLiteral("background-image: url(:/bg1_third.png);"));
    } else {
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/logo.png)"));
    }
    ui->uninstall_commit->setEnabled(false);

    reasonGroup = new QButtonGroup(this);
    reasonGroup->setExclusive(false);
    const QList<QCheckBox *> boxes = {ui->check1, ui->check2, ui->check3, ui->check4, ui->checkOther};
    for (int i = 0; i < boxes.size(); ++i) {
        reasonGroup->addButton(boxes[i], i + 1);
        boxes[i]->setCheckable(true);
    }
    connect(reasonGroup, &QButtonGroup::idToggled, this, &Widget::checkToggle);

    netManager = new QNetworkAccessManager(this);
    connect(netManager, &QNetworkAccessManager::finished, this, &Widget::repllyFinished);
    reasonsReply = netManager->get(QNetworkRequest(Feedback::reasonsUrl(serviceBase)));
    // A reasons reply never needs much; a service that sends more is cut off.
    connect(reasonsReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (reasonsReply && (received > Feedback::maxReplySize || total > Feedback::maxReplySize))
            reasonsReply->abort();
    });

    ui->phone->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9a-zA-Z@.]+$")), this));
}

Widget::~Widget() = default;

Removal::Product Widget::product() const
{
    return Removal::productOf(*this);
}

void Widget::on_uninstall_clicked()
{
    if (chinese && third.isEmpty())
        ui->stackedWidget->setCurrentIndex(1);
    else
        on_uninstall_commit_clicked();
}

void Widget::on_uninstall_commit_clicked()
{
    if (removing || removalDone)
        return;
    if (third.isEmpty())
        sendFeedback();
    // The boxes go with the page; a late reasons reply has nowhere to go.
    if (reasonsReply)
        reasonsReply->abort();
    ui->stackedWidget->hide();
    ui->stackedWidget->deleteLater();
    doUninstall();
}

void Widget::on_uninstall_ok_clicked()
{
    close();
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_cancel_clicked()
{
    close();
}

void Widget::checkToggle(int idx, bool check)
{
    const QList<QAbstractButton *> buttons = reasonGroup->buttons();
    const bool anyChecked =
        std::any_of(buttons.cbegin(), buttons.cend(), [](QAbstractButton *box) { return box->isChecked(); });
    ui->uninstall_commit->setEnabled(anyChecked);
    if (idx == otherGroupId && !check)
        ui->textEdit->clear();
}

void Widget::on_textEdit_textChanged()
{
    const QString text = ui->textEdit->toPlainText();
    const int excess = text.size() - maxOtherLength;
    if (excess > 0) {
        // The excess is taken from what was just typed or pasted: the characters
        // that end at the cursor.
        const int cursor = ui->textEdit->textCursor().position();
        const int from = qMax(0, cursor - excess);
        const QString kept = text.left(from) + text.mid(from + excess);
        {
            const QSignalBlocker blocker(ui->textEdit);
            ui->textEdit->setPlainText(kept);
        }
        QTextCursor moved = ui->textEdit->textCursor();
        moved.setPosition(from);
        ui->textEdit->setTextCursor(moved);
    }
    ui->checkOther->setChecked(!ui->textEdit->toPlainText().isEmpty());
}

void Widget::repllyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != reasonsReply)
        return; // the submission: its outcome changes nothing
    reasonsReply = nullptr;
    qDebug() << "reasons reply:" << reply->error() << reply->errorString();
    if (reply->error() != QNetworkReply::NoError)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return;
    const QByteArray body = reply->read(Feedback::maxReplySize + 1);
    if (body.size() > Feedback::maxReplySize)
        return;
    qDebug() << "reasons:" << QString::fromUtf8(body);

    const QList<Feedback::Reason> reasons = Feedback::reasons(body);
    for (int i = 0; i < reasons.size(); ++i) {
        if (QAbstractButton *box = reasonGroup->button(i + 1)) {
            box->setText(reasons[i].text);
            box->setToolTip(QString::number(reasons[i].id));
        }
    }
    if (QAbstractButton *other = reasonGroup->button(otherGroupId))
        other->setToolTip(QString::number(Feedback::otherId));
}

void Widget::sendFeedback()
{
    QStringList tips;
    for (int id = 1; id <= otherGroupId; ++id) {
        QAbstractButton *box = reasonGroup->button(id);
        if (box && box->isChecked())
            tips << box->toolTip();
    }
    const QByteArray body = Feedback::submission(tips, ui->textEdit->toPlainText(), ui->phone->text());
    qDebug() << "feedback:" << body;
    QNetworkRequest request(Feedback::submissionUrl(serviceBase));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    netManager->post(request, body);
}

void Widget::setProgress(int value)
{
    ui->progressBar->setValue(value);
    if (ui->progressBar->value() == ui->progressBar->maximum())
        ui->progressBar->hide();
    // Paint between the steps; clicks wait until the removal is over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Widget::doUninstall()
{
    removing = true;
    ui->minBtn->hide();
    ui->closeBtn->hide();
    const Removal removal(product());

    // Only a recorded version folder that the folder rule accepts tells what
    // belongs to the installation. With a profile beside the program none is
    // known; either way nothing at all is removed: no folder, record, link or plug-in.
    const bool known = hasInstallation() && removal.isKnownInstallation();
    if (!known)
        qDebug() << "no usable recorded installation folder: nothing is removed";

    const QList<Removal::Leftover> leftovers = removal.run(known, [this](int value) { setProgress(value); });

    showLeftovers(leftovers);
    ui->uninstall_ok->show();
    ui->closeBtn->show();
    removing = false;
    removalDone = true;
}

// A removal that left something says so, and what, in place of the picture;
// the button then no longer claims a finished removal.
void Widget::showLeftovers(const QList<Removal::Leftover> &leftovers)
{
    if (leftovers.isEmpty())
        return;
    QStringList lines{Removal::incompleteHeading(chinese)};
    for (const Removal::Leftover &leftover : leftovers)
        lines << Removal::describe(leftover, chinese);
    const QString text = lines.join(QLatin1Char('\n'));
    qDebug().noquote() << text;
    // Paths and keys are long words: they may break anywhere rather than be cut off.
    ui->message->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    ui->message->setPlainText(text);
    ui->label_bg_2->hide();
    ui->message->show();
    ui->uninstall_ok->setText(chinese ? QStringLiteral("关闭") : QStringLiteral("Close"));
}

void Widget::closeEvent(QCloseEvent *event)
{
    if (removing) {
        event->ignore(); // half a removal would leave a half installation
        return;
    }
    if (removalDone && !leftoverScheduled) {
        leftoverScheduled = true;
        const QString folder = Removal(product()).leftoverFolder();
        if (!folder.isEmpty())
            Platform::removeFolderAfterExit(folder);
    }
    event->accept();
}
