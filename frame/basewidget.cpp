/*
 * Provides a frameless, translucent base window that loads the product profile when it is
 * constructed. The profile comes either from a ZV.ini beside the executable or, when that file is
 * absent, from the installer's record, and the registry keys and settings the program needs are
 * opened along the way. Because exe and third are static, the value of third decides productKey
 * for every instance. The rest covers window dragging, a soft drawn border, and thin wrappers over
 * process, file-tree removal, registry, shortcut and icon helpers.
 */
#include "basewidget.h"

#include "exeicon.h"
#include "installfolder.h"
#include "installrecord.h"
#include "pathrules.h"
#include "shortcuts.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "treeremoval.h"
#include "xfunc.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QtMath>

// Shared by all instances and by the static productKey, so they hold whatever the most recently
// loaded profile set.
QString BaseWidget::exe;
QString BaseWidget::third;
// Starts true and changes only in isChinese, while displayName reads it without recomputing it, so
// isChinese must run first for lang to take effect.
bool BaseWidget::chinese = true;

BaseWidget::BaseWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    // Runs during construction, so the profile fields and registry keys are filled before any
    // getter is called.
    loadProfile();
}

void BaseWidget::loadProfile()
{
    runReg = InstallRecord::openRunKey(this);
    uninstallReg = InstallRecord::openUninstallKey(this);
    vendorReg = InstallRecord::openVendorKey(this);

    appDir = QCoreApplication::applicationDirPath();

    if (!QFile::exists(appDir + QStringLiteral("/ZV.ini"))) {
        // No profile beside us: we run from an installed version folder, so the
        // record that the installer left tells who we are.
        const QString key = appDir.contains(QLatin1String("ZorvaneTK")) ? QStringLiteral("ZorvaneTK")
                                                                        : QStringLiteral("ZorvanePN");
        // The key is guessed from the folder name before the record is read, so settings may
        // belong to a different edition than the stored third later implies.
        settings = InstallRecord::openSettingsKey(key, this);
        profileFound = loadRecordedProfile(key);
        if (!profileFound)
            qDebug() << "no profile and no usable installation recorded for" << key;
    } else {
        QSettings profile(appDir + QStringLiteral("/ZV.ini"), QSettings::IniFormat);
        // Decodes the profile as GB2312 so that non-ASCII product names are read correctly.
        profile.setIniCodec("GB2312");
        exe = profile.value(QStringLiteral("info/exe")).toString();
        name = profile.value(QStringLiteral("info/name")).toString();
        nameEN = profile.value(QStringLiteral("info/nameEN")).toString();
        third = profile.value(QStringLiteral("info/third")).toString();
        mark = profile.value(QStringLiteral("info/mark")).toString();
        lang = profile.value(QStringLiteral("info/lang")).toString();
        // Must follow the read of info/third, because productKey depends on it.
        settings = InstallRecord::openSettingsKey(productKey(), this);
    }

    // Read in both branches; a missing service.ini leaves bs empty.
    QSettings service(appDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
    bs = service.value(QStringLiteral("server/bs")).toString();
}

bool BaseWidget::loadRecordedProfile(const QString &key)
{
    const InstallRecord record(key);
    const QString recorded = record.installDir();
    // Returning here leaves the static and name fields exactly as they were.
    if (recorded.isEmpty())
        return false;
    ProductProfile stored = ProductProfile::fromJson(XFunc::toJson(record.info()));
    // Stored names become file and link names: one that is not a plain name is ignored.
    for (QString *value : {&stored.exe, &stored.name, &stored.nameEN, &stored.third}) {
        if (!value->isEmpty() && !PathRules::isPlainName(*value)) {
            qDebug() << "ignoring a stored name that is not a plain file name:" << *value;
            value->clear();
        }
    }
    // The names are assigned before the folder is validated, so a rejected folder still leaves the
    // new third in place, and with it the new productKey.
    third = stored.third;
    name = stored.name;
    nameEN = stored.nameEN;
    exe = stored.exe;
    mark = stored.mark;
    lang = stored.lang;
    // A recorded folder that is not one of the edition's version folders counts as
    // no record at all: everything the programs do starts from it.
    const InstallFolder folder(recorded, productKey());
    if (!folder.isValid())
        return false;
    installDir = QDir::toNativeSeparators(folder.versionFolder());
    // Set only on full success, so hasInstallation stays false on every early return.
    recordedInstallation = true;
    return true;
}

bool BaseWidget::hasProfile() const
{
    return profileFound;
}

bool BaseWidget::hasInstallation() const
{
    return recordedInstallation;
}

bool BaseWidget::isChinese()
{
    // Any value except exactly "en_us", including an empty one, selects Chinese.
    chinese = lang != QLatin1String("en_us");
    return chinese;
}

QString BaseWidget::readThird()
{
    QSettings profile(QCoreApplication::applicationDirPath() + QStringLiteral("/ZV.ini"),
                      QSettings::IniFormat);
    profile.setIniCodec("GB2312");
    return profile.value(QStringLiteral("info/third")).toString();
}

QString BaseWidget::productKey()
{
    // Only "Pintorel" maps to ZorvanePN; anything else, including empty, maps to ZorvaneTK.
    return third == QLatin1String("Pintorel") ? QStringLiteral("ZorvanePN") : QStringLiteral("ZorvaneTK");
}

QSettings *BaseWidget::getSettings()
{
    return settings;
}

QString BaseWidget::displayName() const
{
    return chinese ? name : nameEN;
}

// ---- window behaviour ----

bool BaseWidget::canDrag(QMouseEvent *)
{
    return true;
}

void BaseWidget::mousePressEvent(QMouseEvent *event)
{
    // Stores the cursor offset from the window origin; canDrag lets subclasses refuse, and presses
    // with other buttons leave the offset unchanged.
    if (event->button() == Qt::LeftButton && canDrag(event))
        dragOffset = event->globalPos() - pos();
    QWidget::mousePressEvent(event);
}

void BaseWidget::mouseReleaseEvent(QMouseEvent *)
{
    // A zero offset means no drag is in progress.
    dragOffset = QPoint(0, 0);
}

void BaseWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Only x is tested: a press exactly on the left edge column cannot drag.
    if (dragOffset.x() != 0)
        move(event->globalPos() - dragOffset);
    QWidget::mouseMoveEvent(event);
}

void BaseWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor color(40, 40, 40, 255);
    // Draws three outlines inset by 3, 2 and 1 pixels with alpha 150, 80 and 51 (150 - 1.414 * 70
    // truncated), so the outermost outline is the faintest.
    for (int i = 0; i < 3; ++i) {
        const int d = 3 - i;
        const QRectF rect(d, d, width() - 2 * d, height() - 2 * d);
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        // Roundness 1 on the shorter side, scaled for the longer one: almost square corners.
        qreal xRound = 1, yRound = 1;
        // For a 400x200 rectangle, xRound = 1 * 200 / 400 = 0.5 and yRound stays 1.
        if (rect.width() > rect.height())
            xRound = yRound * rect.height() / rect.width();
        else if (rect.height() > rect.width())
            yRound = xRound * rect.width() / rect.height();
        path.addRoundedRect(rect, xRound, yRound, Qt::RelativeSize);
        color.setAlpha(int(150 - qSqrt(i) * 70));
        painter.setPen(color);
        painter.drawPath(path);
    }
}

// ---- system operations ----

bool BaseWidget::processExists(QString name, const QString &insideFolder)
{
    // The suffix test is case-sensitive, so "A.EXE" becomes "A.EXE.exe".
    if (!name.endsWith(QLatin1String(".exe")))
        name.append(QLatin1String(".exe"));
    return Platform::processRunning(name, insideFolder);
}

void BaseWidget::killProcess(const QString &name, const QString &insideFolder)
{
    // Unlike processExists, the name is passed on without adding ".exe".
    const QString report = Platform::killProcesses(name, insideFolder);
    if (!report.isEmpty())
        qDebug() << report;
}

void BaseWidget::veryDel(const QString &path)
{
    TreeRemoval::remove(path, TreeRemoval::Logged);
}

QStringList BaseWidget::allMaxPath()
{
    // Twelve version keys times two editions gives 24 registry lookups.
    static const char *const versions[] = {
        "12.0\\MAX-1:409", "12.0\\MAX-1:804", "13.0\\MAX-1:409", "13.0\\MAX-1:804",
        "14.0\\MAX-1:409", "14.0\\MAX-1:804", "15.0", "16.0", "17.0", "18.0", "19.0", "20.0",
    };
    // The relative path is appended straight onto Installdir, so the joined path is correct only
    // when that value ends with a separator.
    const QString startup = QDir::toNativeSeparators(QStringLiteral("scripts/Startup/"));
    QStringList result;
    for (const char *version : versions) {
        for (int edition = 1; edition <= 2; ++edition) {
            const QString dir = maxInstallDir(edition, QLatin1String(version));
            if (dir.isEmpty())
                continue;
            const QDir scripts(dir + startup);
            // Only startup script folders that exist on disk are collected.
            if (scripts.exists())
                result.append(scripts.absolutePath());
        }
    }
    qDebug() << result;
    return result;
}

QString BaseWidget::readReg(QString key, QString valueName)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, nullptr, Platform::RegistryView::Wide64));
    const QString value = reg->value(valueName).toString();
    // The value is read into 1024 bytes of UTF-16, terminator included.
    if ((value.size() + 1) * int(sizeof(char16_t)) > 1024)
        return QString();
    return value;
}

QString BaseWidget::maxInstallDir(int edition, QString version)
{
    // Edition 1 selects 3dsMax; any other number selects 3dsMaxDesign.
    const QString key = QStringLiteral("SOFTWARE\\Autodesk\\%1\\%2")
                            .arg(edition == 1 ? QStringLiteral("3dsMax") : QStringLiteral("3dsMaxDesign"),
                                 version);
    return readReg(key, QStringLiteral("Installdir"));
}

QString BaseWidget::startMenuPath()
{
    return Shortcuts::startMenuRoot();
}

QString BaseWidget::desktopPath()
{
    return Shortcuts::desktopRoot();
}

bool BaseWidget::ChangeExeIcon(const QString &icoFile, const QString &exeFile, IconOrder order)
{
    // Returns the helper's result unchanged.
    return ExeIcon::replaceIcons(icoFile, exeFile, order);
}
