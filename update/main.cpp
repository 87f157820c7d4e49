#include "basewidget.h"
#include "singleapp.h"

#include <QFont>

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    if (app.exist())
        return 0;

    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    BaseWidget profile;
    profile.isChinese();

    BaseWidget window;
    window.resize(586, 386);
    window.show();
    return app.exec();
}
