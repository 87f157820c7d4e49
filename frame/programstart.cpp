/*
 * Sets the application font, then builds the hidden profile window; loadInstallation reuses
 * loadProfile and adds a check for a recorded installation, so a null from either tells the
 * program to stop.
 */
#include "programstart.h"

#include <QApplication>
#include <QDebug>
#include <QFont>

namespace ProgramStart {

std::unique_ptr<BaseWidget> loadProfile()
{
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    auto profile = std::make_unique<BaseWidget>(nullptr);
    if (!profile->hasProfile())
        return nullptr;
    profile->isChinese();
    return profile;
}

std::unique_ptr<BaseWidget> loadInstallation()
{
    auto profile = loadProfile();
    if (profile && !profile->hasInstallation()) {
        qDebug() << "no recorded installation to work on";
        return nullptr;
    }
    return profile;
}

} // namespace ProgramStart
