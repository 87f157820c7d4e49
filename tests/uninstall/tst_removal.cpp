#include <QtTest>
class tst_Removal : public QObject { Q_OBJECT };
QTEST_MAIN(tst_Removal)
#include "tst_removal.moc"
