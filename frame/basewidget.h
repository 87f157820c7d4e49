#pragma once
// The base of every window of the suite: a frameless, translucent, draggable window
// with a soft outline, which also loads the product profile and opens the registry
// records, and carries the few system operations that the programs share.

#include "exeicon.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QSettings;

class BaseWidget : public QWidget
{
    Q_OBJECT
public:
    // Which way ChangeExeIcon walks the icon file: the installer keeps file order
    // (IconOrder::FileOrder), the updater reverses it (IconOrder::ReverseFileOrder).
    using IconOrder = ExeIcon::Order;

    explicit BaseWidget(QWidget *parent = nullptr);

    // False when there is neither a profile file beside the program nor a usable
    // recorded installation (see InstallFolder): the program then ends with 0
    // before it shows any window.
    bool hasProfile() const;
    // True when the profile came from the record and installDir is the recorded
    // version folder that InstallFolder accepted, made canonical. Never with a
    // profile file beside the program.
    bool hasInstallation() const;
    // The recorded version folder (canonical, see hasInstallation); empty otherwise.
    QString installFolder() const { return installDir; }

    // Settles the language for the rest of the run: English exactly when lang is "en_us".
    bool isChinese();
    // "info/third" read afresh from the profile beside the program; empty when missing.
    static QString readThird();
    // "ZorvanePN" for the Pintorel edition, "ZorvaneTK" for every other.
    static QString productKey();
    QSettings *getSettings();
    // The product's name in the run's language: nameEN in English, else name.
    QString displayName() const;

    // A running process with that image name (".exe" appended when missing);
    // with insideFolder, only one whose executable lies inside that folder.
    static bool processExists(QString name, const QString &insideFolder = QString());
    // Ends the processes with that image name, with insideFolder only those whose
    // executable lies inside it: another program of the same name is left alone.
    static void killProcess(const QString &name, const QString &insideFolder = QString());
    // Deletes a file, or a folder with everything in it, and the parents left empty
    // (never the user's home, a standard folder, program files or a root). A link
    // is removed itself: nothing it points at is changed.
    void veryDel(const QString &path);
    static QStringList allMaxPath();
    // A string value under HKEY_LOCAL_MACHINE (64-bit view); empty when missing or
    // longer than 511 characters.
    static QString readReg(QString key, QString valueName);
    static QString maxInstallDir(int edition, QString version);
    QString startMenuPath();
    QString desktopPath();
    // Replaces the executable's icon images 1 to 7 with the 32-bit images of the
    // icon file. False when the icon file cannot be read, holds no 32-bit image, or
    // the executable cannot be rewritten; the executable is then left untouched.
    bool ChangeExeIcon(const QString &icoFile, const QString &exeFile,
                       IconOrder order = IconOrder::FileOrder);

    static QString exe;
    static QString third;
    static bool chinese;

protected:
    virtual bool canDrag(QMouseEvent *event);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    QString name;
    QString nameEN;
    QString mark;
    QString lang;
    QString appDir;
    QString installDir;
    QString bs;

    QSettings *runReg = nullptr;
    QSettings *uninstallReg = nullptr;
    QSettings *vendorReg = nullptr;
    QSettings *settings = nullptr;

private:
    void loadProfile();
    bool loadRecordedProfile(const QString &key);

    QPoint dragOffset;
    bool profileFound = true;
    bool recordedInstallation = false;
};
