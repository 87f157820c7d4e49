// Test helper: runs the installer's start-up from the folder it was copied into,
// answering every prompt from the command line ("ok", "cancel" or "close", in
// order; "ok" once they run out). Prints one JSON object: the prompts shown, whether
// the window came up, whether it started installing, where, and what was extracted.

#include "msgbox.h"
#include "msgtool.h"
#include "singleapp.h"
#include "startup.h"
#include "widget.h"
#include "zipthread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    QStringList answers = app.arguments().mid(1);

    QJsonArray prompts;
    MsgTool::setAnswerer([&](MsgBox *box) {
        auto text = [box](const char *name) {
            if (auto *label = box->findChild<QLabel *>(QLatin1String(name)))
                return label->text();
            return box->findChild<QPushButton *>(QLatin1String(name))->text();
        };
        prompts.append(QJsonObject{
            {QStringLiteral("title"), text("title")},
            {QStringLiteral("text"), text("info")},
            {QStringLiteral("ok"), text("okBtn")},
            {QStringLiteral("cancelShown"), !box->findChild<QPushButton *>(QStringLiteral("noBtn"))->isHidden()},
        });
        const QString answer = answers.isEmpty() ? QStringLiteral("ok") : answers.takeFirst();
        const char *button = answer == QLatin1String("cancel") ? "noBtn"
                             : answer == QLatin1String("close") ? "closeButton"
                                                                : "okBtn";
        box->findChild<QPushButton *>(QLatin1String(button))->click();
    });

    Startup startup;
    const bool proceeds = startup.prepare();
    QJsonObject report{{QStringLiteral("prompts"), prompts}, {QStringLiteral("proceeds"), proceeds}};
    if (proceeds) {
        Widget *window = startup.window();
        window->show();
        ZipThread *worker = window->findChild<ZipThread *>();
        report.insert(QStringLiteral("installing"), worker != nullptr);
        report.insert(QStringLiteral("targetDir"), window->targetDir());
        if (worker) {
            // Start-up is this probe's subject: once the worker has finished, its
            // queued calls to the window (progress and the finishing steps) are
            // dropped, so the report shows the extraction only.
            worker->wait(20000);
            QCoreApplication::removePostedEvents(window, QEvent::MetaCall);
            report.insert(QStringLiteral("extracted"), QJsonArray::fromStringList(worker->extracted()));
            report.insert(QStringLiteral("progress"), window->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value());
        }
    }
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}
