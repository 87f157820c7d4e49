#include "basewidget.h"
#include "singleapp.h"
#include "widget.h"

#include <QFont>

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    if (app.exist())
        return 0;

    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    // Loads the profile; ends the program here when no installation is recorded.
    BaseWidget profile;
    profile.isChinese();

    Widget window;
    window.show();
    return app.exec();
}
