// The service file beside each program: the list keys that make the updater
// insist on signed lists. A key that is named but unreadable must still ask for a
// signature, or a damaged file would turn the check off.

#include "listsignature.h"
#include "sandbox.h"
#include "serviceconfig.h"

#include <QTest>

class tst_ServiceConfig : public QObject
{
    Q_OBJECT
private slots:
    void listKeys_data();
    void listKeys();
};

void tst_ServiceConfig::listKeys_data()
{
    const QByteArray key(ListSignature::PublicKeyBytes, '\x11');
    const QByteArray next(ListSignature::PublicKeyBytes, '\x22');
    const QByteArray text = key.toBase64();

    QTest::addColumn<QByteArray>("server"); // the [server] group's lines
    QTest::addColumn<QList<QByteArray>>("keys");

    QTest::newRow("none: lists unsigned") << QByteArray("update=http://127.0.0.1/\n") << QList<QByteArray>();
    QTest::newRow("one") << "listkey=" + text + "\n" << QList<QByteArray>{key};
    QTest::newRow("two, while keys rotate") << "listkey=" + text + "\nlistkey2=" + next.toBase64() + "\n"
                                            << QList<QByteArray>{key, next};
    QTest::newRow("only the second") << "listkey2=" + text + "\n" << QList<QByteArray>{key};
    QTest::newRow("blank value: none") << QByteArray("listkey=\n") << QList<QByteArray>();
    QTest::newRow("not base64 of a key: asks, verifies nothing") << QByteArray("listkey=abc\n")
                                                                 << QList<QByteArray>{QByteArray()};
    QTest::newRow("short key") << "listkey=" + key.left(31).toBase64() + "\n" << QList<QByteArray>{QByteArray()};
    QTest::newRow("a list of values") << "listkey=" + text + ", " + text + "\n" << QList<QByteArray>{QByteArray()};
}

void tst_ServiceConfig::listKeys()
{
    QFETCH(QByteArray, server);
    QFETCH(QList<QByteArray>, keys);
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString dir = sandbox.path(QStringLiteral("program"));
    QVERIFY(!sandbox.writeFile(dir + QStringLiteral("/service.ini"), "[server]\n" + server).isEmpty());
    QCOMPARE(ServiceConfig(dir).listKeys(), keys);
}

QTEST_GUILESS_MAIN(tst_ServiceConfig)
#include "tst_serviceconfig.moc"
