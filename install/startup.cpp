#include "startup.h"

#include "msgtool.h"
#include "singleapp.h"
#include "widget.h"

#include <QDebug>
#include <QDir>
#include <QFont>
#include <QRegularExpression>
#include <QSettings>

Startup::Startup() = default;

Startup::~Startup() = default;

Widget *Startup::window() const
{
    return widget.get();
}

QString Startup::baseFolder() const
{
    return base;
}

QString Startup::baseOf(const QString &previousDir)
{
    // Recorded folders may come from Windows, with either separator.
    QString path = QDir::cleanPath(QString(previousDir).replace(QLatin1Char('\\'), QLatin1Char('/')));
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:(/|$)"));
    QString root;
    if (driveLetter.match(path).hasMatch()) {
        root = path.left(2) + QLatin1Char('/');
    } else {
        if (!path.startsWith(QLatin1Char('/')))
            path = QDir(path).absolutePath();
        root = QStringLiteral("/");
    }
    QStringList parts = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int up = 0; up < 2 && !parts.isEmpty(); ++up)
        parts.removeLast();
    return root + parts.join(QLatin1Char('/'));
}

bool Startup::prepare()
{
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    profile.reset(new BaseWidget(nullptr));
    profile->isChinese();
    const bool chinese = BaseWidget::chinese;

    const QString third = BaseWidget::third;
    QSettings *settings = profile->getSettings();
    if (!settings)
        return false;
    const QString previous = settings->value(QStringLiteral("InstallDir")).toString();

    if (third != QLatin1String("Pintorel") && !previous.isEmpty()) {
        const QString thirdPart = settings->value(QStringLiteral("ThirdPart")).toString();
        if (thirdPart.isEmpty() && !BaseWidget::readThird().isEmpty()) {
            // A partner package would take over the standard edition's record.
            MsgTool::information(chinese ? QStringLiteral("已安装通用版客户端，请卸载后安装！")
                                         : QStringLiteral("The general version of the client has been "
                                                          "installed, please install it after uninstall!"));
            return false;
        }
    }

    if (!previous.isEmpty()
        && MsgTool::question(chinese ? QStringLiteral("客户端已安装，是否覆盖安装？")
                                     : QStringLiteral("The client has been installed, whether or not "
                                                      "to cover the installation?"))
               != 0)
        return false;

    if (BaseWidget::processExists(BaseWidget::exe))
        BaseWidget::killProcess(BaseWidget::exe);

    base = previous.isEmpty() ? QString() : baseOf(previous);
    qDebug() << "previous installation:" << previous << "base:" << base;

    widget.reset(new Widget(nullptr));
    if (!widget->hasVersion()) {
        qDebug() << "no version text in" << QDir::toNativeSeparators(QDir::currentPath());
        return false;
    }
    widget->setInstallDir(base);
    return true;
}

int runInstaller(SingleApp &app)
{
    if (app.exist())
        return 0;
    Startup startup;
    if (!startup.prepare())
        return 0;
    startup.window()->show();
    return app.exec();
}
