#pragma once
// The installer's main window: product name and picture, one install button, a
// "Custom" panel with the install folder and two options, and the progress of
// the extraction.

#include "basewidget.h"

#include <QDateTime>

#include <functional>

class ChannelReport;
class ZipThread;

namespace Ui {
class Widget;
}

class Widget : public BaseWidget
{
    Q_OBJECT
public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    // False when the "version" file of the current folder is missing or empty; the
    // installer then ends without showing the window.
    bool hasVersion() const;
    // A non-empty base folder becomes the install folder and installation starts
    // at once, as if the install button had been pressed.
    void setInstallDir(const QString &dir);
    // Hides the bar once it reaches its maximum.
    void setProgress(int value);

    // The target folder: the default or chosen base, with the version folder
    // appended once installation has started.
    QString targetDir() const;
    QString productVersion() const;
    // The extraction worker, null until installation starts; its extracted() is
    // the extraction's result once zipOver runs.
    ZipThread *zipWorker() const;

    // "<base>/<productKey>/<version>.<sszzz>" with native separators.
    static QString versionFolder(const QString &base, const QString &key, const QString &version,
                                 const QDateTime &when);

    // The folder chooser of "Browse" (parent, caption, start folder); an empty
    // answer means cancelled. Tests set their own; an empty function restores the
    // standard dialog.
    using FolderChooser = std::function<QString(QWidget *, const QString &, const QString &)>;
    static void setFolderChooser(FolderChooser chooser);

private slots:
    void on_install_clicked();
    void on_para_clicked();
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_browse_clicked();
    void zipOver();
    void oneOk();

private:
    void collapse();
    void expand();
    // Ends an installation that cannot be completed: removes its version folder,
    // shows message and ends the installer with exit code 0. Registers nothing.
    void abandon(const QString &message);

    Ui::Widget *ui;
    QString version;
    ZipThread *zipThread = nullptr;
    int extractedCount = 0;
    ChannelReport *channelReport = nullptr;
};
