/*
 * Checks on the running Windows machine that processorDescription has the form of a bracketed
 * count followed by a name, that it equals the cpu field filled by getHardwareInfo, and that
 * getMacAddress gives six colon-separated uppercase hex pairs that are not all zero.
 */
#include "platform/machineinfo.h"
#include "xfunc.h"

#include <QRegularExpression>
#include <QtTest>

// What the channel report says about the machine, from WMI and the adapters.
class tst_MachineInfo : public QObject
{
    Q_OBJECT

private slots:
    void processorFromWmi();
    void macAddressOfARealAdapter();
};

void tst_MachineInfo::processorFromWmi()
{
    const QString description = Platform::processorDescription();
    // The count has no leading zero and the name starts right after the bracket with a non-space,
    // as in "[8]Some CPU".
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[[1-9][0-9]*\\]\\S.*$")).match(description).hasMatch(),
             qPrintable(description));
    HardwareInfo record;
    QVERIFY(XFunc::getHardwareInfo(record));
    QCOMPARE(record.cpu, description);
}

void tst_MachineInfo::macAddressOfARealAdapter()
{
    const QString mac = XFunc::getMacAddress();
    if (mac.isEmpty())
        QSKIP("this machine shows no adapter with a hardware address");
    QVERIFY2(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(mac).hasMatch(), qPrintable(mac));
    QVERIFY(mac != QLatin1String("00:00:00:00:00:00"));
}

QTEST_GUILESS_MAIN(tst_MachineInfo)
#include "tst_machineinfo.moc"
