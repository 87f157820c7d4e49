#pragma once
// The installer's main window: product name and picture, one install button, a
// "Custom" panel with the install folder and two options, and the progress of
// the extraction.

#include "basewidget.h"
#include "exitcode.h"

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
    // The "version" file of the current folder, without quotes and surrounding space.
    static QString readVersion();
    // A non-empty base folder becomes the install folder and installation starts
    // at once, as if the install button had been pressed.
    void setInstallDir(const QString &dir);
    // Hides the bar once it reaches its maximum.
    void setProgress(int value);

    // The target folder: the default or chosen base, with the version folder
    // appended once installation has started.
    QString targetDir() const;

    // The folder chooser of "Browse" (parent, caption, start folder); an empty
    // answer means cancelled. Tests set their own; an empty function restores the
    // standard dialog.
    using FolderChooser = std::function<QString(QWidget *, const QString &, const QString &)>;
    // Where "Browse" starts: the folder shown, or its nearest existing parent; the
    // home folder when nothing usable is shown.
    static QString browseStart(const QString &shown);
    static void setFolderChooser(FolderChooser chooser);

    // An unattended run: the options as given, no prompt, no exit of its own and
    // no client start; the outcome comes as installed() or failed().
    void setUnattended(bool startMenu, bool autoRun);

signals:
    void progressed(int value);
    void stepDone(const QString &step);
    // The installation is registered and reported (the report may still be on its way).
    void installed();
    // The channel report's answer came, or the request failed.
    void reportSent();
    // Nothing of this run is registered; message and reason as the window shows them.
    void failed(ExitCode code, const QString &message, const QString &reason);

private slots:
    void on_install_clicked();
    void on_para_clicked();
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_browse_clicked();
    void zipOver();
    void extractedPercent(int percent);

private:
    // The bar's landmarks: extraction starts at 10, the finishing steps follow, and
    // 100 (the maximum) turns the install button into "Finish".
    enum Progress {
        ProgressStart = 10,
        ProgressExtracted = 40,
        ProgressBranded = 50,
        ProgressLinked = 60,
        ProgressRecorded = 70,
        ProgressDone = 100
    };
    // The panel's heights; the window adds the frame's margin on each side.
    enum Geometry { CollapsedPanelHeight = 380, ExpandedPanelHeight = 510, FrameMargin = 3 };

    // The finishing steps, in the order zipOver runs them. Those that return bool
    // end the installation when they fail, having shown why.
    bool checkExtraction();
    void copyRuntimeLibraries();
    void preparePerUserData();
    bool brandClient();
    bool writeRecord();
    void replaceShortcuts();
    // Lets the desktop user change the product folder, once the folder rule accepts it.
    void removeOlderClient();
    void sendChannelReport();
    void showFinish();

    void collapse();
    void expand();
    // Ends an installation that cannot be completed: removes its version folder,
    // shows message with the reason, when given, on the line below, and ends the
    // installer with exit code 0. Registers nothing.
    // code: the unattended run's exit code.
    void abandon(ExitCode code, const QString &message, const QString &reason = QString());

    Ui::Widget *ui;
    QString version;
    ZipThread *zipThread = nullptr;
    ChannelReport *channelReport = nullptr;
    bool unattended = false;
};
