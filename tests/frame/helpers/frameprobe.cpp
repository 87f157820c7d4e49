// Test helper. "frameprobe single [ms]": asks the single-instance guard, prints
// "exist" or "owner", and as owner keeps the key for ms (default: until killed).
// "frameprobe profile": builds a BaseWidget and prints what it loaded as JSON, or
// nothing when it found neither a profile nor a usable record.
// "frameprobe start": a program's start: the guard, then the profile; ends with 0
// at once when there is none, else prints "profile" and keeps the key for 100 ms.
// "frameprobe permissions <dir>": runs the permission step on dir, prints "ok" or
// "failed" (the permission tests run it inside a private mount namespace).

#include "basewidget.h"
#include "platform/programs.h"
#include "programstart.h"
#include "singleapp.h"
#include "xfunc.h"

#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

class ProfileProbe : public BaseWidget
{
public:
    QJsonObject dump()
    {
        return QJsonObject{
            {QStringLiteral("exe"), exe},       {QStringLiteral("name"), name},
            {QStringLiteral("nameEN"), nameEN}, {QStringLiteral("third"), third},
            {QStringLiteral("mark"), mark},     {QStringLiteral("lang"), lang},
            {QStringLiteral("bs"), bs},         {QStringLiteral("installDir"), installDir},
            {QStringLiteral("appDir"), appDir}, {QStringLiteral("productKey"), productKey()},
            {QStringLiteral("chinese"), isChinese()},
        };
    }
};

} // namespace

int main(int argc, char *argv[])
{
    SingleApp app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == QLatin1String("single")) {
        const bool exists = app.exist();
        std::printf("%s\n", exists ? "exist" : "owner");
        std::fflush(stdout);
        if (exists)
            return 0;
        const int ms = args.value(2).toInt();
        if (ms > 0)
            QTimer::singleShot(ms, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (mode == QLatin1String("profile")) {
        ProfileProbe probe;
        if (!probe.hasProfile())
            return 0;
        std::printf("%s\n", qPrintable(XFunc::toJsonString(probe.dump())));
        return 0;
    }
    if (mode == QLatin1String("start")) {
        if (app.exist())
            return 0;
        const auto profile = ProgramStart::loadProfile();
        if (!profile)
            return 0;
        std::printf("profile\n");
        std::fflush(stdout);
        QTimer::singleShot(100, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (mode == QLatin1String("permissions")) {
        const bool ok = Platform::openPermissions(args.value(2));
        std::printf("%s\n", ok ? "ok" : "failed");
        return 0;
    }
    return 2;
}
