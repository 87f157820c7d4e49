#include "programstart.h"

#include <QApplication>
#include <QFont>

namespace ProgramStart {

std::unique_ptr<BaseWidget> loadProfile()
{
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    auto profile = std::make_unique<BaseWidget>(nullptr);
    profile->isChinese();
    return profile;
}

} // namespace ProgramStart
