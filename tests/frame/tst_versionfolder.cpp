// Version folders: the installer's "<base>/<key>/<version>.<sszzz>" and the
// updater's sibling of the installed folder.

#include "versionfolder.h"

#include <QDir>
#include <QTest>

class tst_VersionFolder : public QObject
{
    Q_OBJECT
private slots:
    void inBase_data();
    void inBase();
    void sibling_data();
    void sibling();
};

void tst_VersionFolder::inBase_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("second 7, millisecond 45") << "ZorvaneTK" << QTime(10, 31, 7, 45) << "/srv/Apps/ZorvaneTK/3.2.07045";
    QTest::newRow("Pintorel key, top of the minute") << "ZorvanePN" << QTime(23, 59, 0, 0)
                                                     << "/srv/Apps/ZorvanePN/3.2.00000";
    QTest::newRow("last millisecond") << "ZorvaneTK" << QTime(0, 0, 59, 999) << "/srv/Apps/ZorvaneTK/3.2.59999";
}

void tst_VersionFolder::inBase()
{
    QFETCH(QString, key);
    QFETCH(QTime, time);
    QFETCH(QString, expected);

    const QDateTime when(QDate(2024, 5, 6), time);
    QCOMPARE(VersionFolder::inBase(QDir::toNativeSeparators(QStringLiteral("/srv/Apps")), key,
                                   QStringLiteral("3.2"), when),
             QDir::toNativeSeparators(expected));
}

void tst_VersionFolder::sibling_data()
{
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("expected");

    QTest::newRow("beside the installed folder") << "/srv/Apps/ZorvaneTK/2.0.0.31002" << "/srv/Apps/ZorvaneTK/2.1.0.07123";
    QTest::newRow("trailing separator") << "/srv/Apps/ZorvaneTK/2.0.0.31002/" << "/srv/Apps/ZorvaneTK/2.1.0.07123";
}

void tst_VersionFolder::sibling()
{
    QFETCH(QString, installDir);
    QFETCH(QString, expected);

    const QDateTime when(QDate(2024, 5, 6), QTime(9, 0, 7, 123));
    QCOMPARE(VersionFolder::sibling(QDir::toNativeSeparators(installDir),
                                    QStringLiteral("2.1.0"), when),
             QDir::toNativeSeparators(expected));
}

QTEST_APPLESS_MAIN(tst_VersionFolder)
#include "tst_versionfolder.moc"
