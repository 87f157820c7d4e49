// Version folders: the installer's "<base>/<key>/<version>.<sszzz>", the
// updater's sibling of the installed folder, and the markers by which the next
// installation finds what a killed one left.

#include "sandbox.h"
#include "treesnapshot.h"
#include "versionfolder.h"

#include <QDir>
#include <QTest>

#include <utime.h>

// None writes no marker, Marked calls markIncomplete, Completed also calls markComplete, and Link
// puts a link to a decoy file where the marker goes.
enum class Marker { None, Marked, Completed, Link };
Q_DECLARE_METATYPE(Marker)

class tst_VersionFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void inBase_data();
    void inBase();
    void sibling_data();
    void sibling();
    void removeAbandoned_data();
    void removeAbandoned();
    void markersOfDotNamesIgnored();
    void markIncompleteWritesNoLink();
    void resumable_data();
    void resumable();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_VersionFolder::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_VersionFolder::cleanup()
{
    sandbox.reset();
}

void tst_VersionFolder::inBase_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    // The stamp is seconds in two digits and milliseconds in three: 10:31:07.045 gives "07045".
    QTest::newRow("second 7, millisecond 45") << "ZorvaneTK" << QTime(10, 31, 7, 45) << "/srv/Apps/ZorvaneTK/3.2.07045";
    // Hour and minute do not appear: 23:59:00.000 gives "00000".
    QTest::newRow("Pintorel key, top of the minute") << "ZorvanePN" << QTime(23, 59, 0, 0)
                                                     << "/srv/Apps/ZorvanePN/3.2.00000";
    // The largest stamp: 59 seconds and 999 milliseconds give "59999".
    QTest::newRow("last millisecond") << "ZorvaneTK" << QTime(0, 0, 59, 999) << "/srv/Apps/ZorvaneTK/3.2.59999";
}

void tst_VersionFolder::inBase()
{
    QFETCH(QString, key);
    QFETCH(QTime, time);
    QFETCH(QString, expected);

    // A fixed date; only the time reaches the name.
    const QDateTime when(QDate(2024, 5, 6), time);
    // Native separators on both sides, so the test holds whichever separator the platform uses.
    QCOMPARE(VersionFolder::inBase(QDir::toNativeSeparators(QStringLiteral("/srv/Apps")), key,
                                   QStringLiteral("3.2"), when),
             QDir::toNativeSeparators(expected));
}

void tst_VersionFolder::sibling_data()
{
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("expected");

    // 09:00:07.123 gives the stamp "07123", and the new folder goes in the same parent as the
    // installed one.
    QTest::newRow("beside the installed folder") << "/srv/Apps/ZorvaneTK/2.0.0.31002" << "/srv/Apps/ZorvaneTK/2.1.0.07123";
    // The trailing separator must not make the installed folder the parent.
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

void tst_VersionFolder::removeAbandoned_data()
{
    QTest::addColumn<QString>("name");     // the folder below the product folder
    QTest::addColumn<Marker>("marker");
    QTest::addColumn<QString>("recorded"); // below the product folder; empty for no record
    QTest::addColumn<bool>("folderIsLink");
    QTest::addColumn<bool>("folderStays");

    const QString v = QStringLiteral("3.2.0.07045");
    QTest::newRow("marked, no record: removed") << v << Marker::Marked << "" << false << false;
    QTest::newRow("marked, recorded: kept") << v << Marker::Marked << v << false << true;
    // The record still matches with a separator at its end.
    QTest::newRow("marked, recorded with a trailing separator: kept") << v << Marker::Marked << v + "/" << false << true;
    // The record names the earlier installation, so the marked folder counts as abandoned.
    QTest::newRow("marked, another folder recorded: removed") << v << Marker::Marked << "3.1.0.12345" << false << false;
    QTest::newRow("completed: kept") << v << Marker::Completed << "" << false << true;
    QTest::newRow("unmarked: kept") << v << Marker::None << "" << false << true;
    // A marker that is a link counts as no marker: the folder stays, and so does the link.
    QTest::newRow("marker is a link: ignored") << v << Marker::Link << "" << false << true;
    // The folder is a link to the decoy folder: the link goes and the decoy stays.
    QTest::newRow("marked folder links to a decoy: only the link goes") << v << Marker::Marked << "" << true << false;
}

void tst_VersionFolder::removeAbandoned()
{
    QFETCH(QString, name);
    QFETCH(Marker, marker);
    QFETCH(QString, recorded);
    QFETCH(bool, folderIsLink);
    QFETCH(bool, folderStays);

    const QString product = sandbox->path(QStringLiteral("opt/ZorvaneTK"));
    const QString folder = product + QLatin1Char('/') + name;
    // The marker sits beside the folder, not inside it, for example ".../3.2.0.07045.partial".
    const QString markerFile = folder + QStringLiteral(".partial");
    // An earlier, complete installation beside it, and decoys outside the product folder.
    sandbox->writeFile(QStringLiteral("opt/ZorvaneTK/3.1.0.12345/ZorvaneTK.exe"), "earlier");
    const QString decoyFile = sandbox->writeFile(QStringLiteral("decoy/x"), "decoy");
    const QString decoyFolder = QFileInfo(sandbox->writeFile(QStringLiteral("decoy/folder/a"), "a")).absolutePath();
    if (folderIsLink)
        QVERIFY(QFile::link(decoyFolder, folder));
    else
        sandbox->writeFile(folder + QStringLiteral("/ZorvaneTK.exe"), "new");
    switch (marker) {
    case Marker::None:
        break;
    case Marker::Marked:
        // Native separators here, plain ones in the Completed case: markIncomplete is given both
        // forms.
        QVERIFY(VersionFolder::markIncomplete(QDir::toNativeSeparators(folder)));
        QVERIFY(QFileInfo(markerFile).isFile());
        break;
    case Marker::Completed:
        QVERIFY(VersionFolder::markIncomplete(folder));
        VersionFolder::markComplete(folder);
        break;
    case Marker::Link:
        QVERIFY(QFile::link(decoyFile, markerFile));
        break;
    }
    const QStringList before = TreeSnapshot::take(folder);
    const QStringList earlier = TreeSnapshot::take(product + QStringLiteral("/3.1.0.12345"));
    const QStringList decoy = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));

    // The second record is an empty string, so an empty entry must match no folder.
    const QStringList records{recorded.isEmpty() ? QString() : QDir::toNativeSeparators(product + '/' + recorded),
                              QString()};
    VersionFolder::removeAbandoned(QDir::toNativeSeparators(product), records);

    // A snapshot of a path that is gone is empty, so kept folders must match their earlier
    // snapshot and removed ones must have vanished.
    QCOMPARE(TreeSnapshot::take(folder), folderStays ? before : QStringList());
    QCOMPARE(QFileInfo(markerFile).isSymLink(), marker == Marker::Link);
    if (marker != Marker::Link)
        QVERIFY(!QFileInfo::exists(markerFile));
    QCOMPARE(TreeSnapshot::take(product + QStringLiteral("/3.1.0.12345")), earlier);
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoy);
}

void tst_VersionFolder::markersOfDotNamesIgnored()
{
    // The product folder is open to every user. Where such names are not hidden,
    // these would name the product folder itself and the folder above it.
    const QString product = sandbox->path(QStringLiteral("opt/ZorvaneTK"));
    sandbox->writeFile(QStringLiteral("opt/ZorvaneTK/3.1.0.12345/ZorvaneTK.exe"), "installed");
    sandbox->writeFile(QStringLiteral("opt/Other/other.exe"), "another program");
    // Stripping ".partial" leaves an empty name, "." and "..".
    for (const char *marker : {".partial", "..partial", "...partial"})
        sandbox->writeFile(product + QLatin1Char('/') + QLatin1String(marker), "");
    const QStringList before = TreeSnapshot::take(sandbox->path(QStringLiteral("opt")));

    VersionFolder::removeAbandoned(product, {product + QStringLiteral("/3.1.0.12345")});
    // All of "opt" is unchanged, the marker files included.
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("opt"))), before);
}

void tst_VersionFolder::markIncompleteWritesNoLink()
{
    const QString folder = sandbox->path(QStringLiteral("opt/ZorvaneTK/3.2.0.07045"));
    const QString decoyFile = sandbox->writeFile(QStringLiteral("decoy/x"), "decoy");
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    // The marker path is already a link to the decoy file.
    QVERIFY(QFile::link(decoyFile, folder + QStringLiteral(".partial")));
    const QStringList decoy = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));

    // markIncomplete fails rather than write through the link.
    QVERIFY(!VersionFolder::markIncomplete(folder));
    VersionFolder::markComplete(folder); // removes the link, not what it names
    // The link is gone afterwards, and the decoy file it named is unchanged.
    QVERIFY(!QFileInfo(folder + QStringLiteral(".partial")).isSymLink());
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoy);
}

void tst_VersionFolder::resumable_data()
{
    // Marked folders, oldest marker first; "@" marks a folder that is a link.
    QTest::addColumn<QStringList>("marked");
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("found"); // empty: a fresh folder is made

    QTest::newRow("one of this version") << QStringList{"2.0.0.11111"} << "" << "2.0.0.11111";
    // Marker times follow list order, so "2.0.0.11111" has the newer marker although its stamp is
    // the smaller one.
    QTest::newRow("the newest marker of two") << QStringList{"2.0.0.55555", "2.0.0.11111"} << "" << "2.0.0.11111";
    QTest::newRow("another version only") << QStringList{"1.9.0.11111", "2.0.0.1.11111"} << "" << "";
    // The recorded folder is not resumed, and a fresh folder is made.
    QTest::newRow("recorded") << QStringList{"2.0.0.11111"} << "2.0.0.11111" << "";
    // A four-digit stamp, a stamp with a letter in it, and no stamp at all are all passed over.
    QTest::newRow("no stamp") << QStringList{"2.0.0.1111", "2.0.0.x1111", "2.0.0"} << "" << "";
    // The newer marker belongs to a link, so the older real folder is resumed.
    QTest::newRow("a link is never gone on with") << QStringList{"2.0.0.22222", "@2.0.0.11111"} << "" << "2.0.0.22222";
}

// The updater goes on with what a killed update to the same version left, and
// removes every other abandoned folder.
void tst_VersionFolder::resumable()
{
    QFETCH(QStringList, marked);
    QFETCH(QString, recorded);
    QFETCH(QString, found);

    const QString product = sandbox->path(QStringLiteral("opt/ZorvaneTK"));
    const QString decoy = QFileInfo(sandbox->writeFile(QStringLiteral("decoy/a"), "a")).absolutePath();
    // An hour back, so every marker time is in the past.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < marked.size(); ++i) {
        const bool link = marked[i].startsWith(QLatin1Char('@'));
        const QString folder = product + QLatin1Char('/') + marked[i].mid(link ? 1 : 0);
        if (link)
            QVERIFY(QDir().mkpath(product) && QFile::link(decoy, folder));
        else
            QVERIFY(!sandbox->writeFile(folder + QStringLiteral("/kept.dat"), "verified").isEmpty());
        // For a link row the marker is still a plain file beside the link.
        QVERIFY(VersionFolder::markIncomplete(folder));
        // Marker times a minute apart, in row order.
        const qint64 when = base.addSecs(60 * i).toSecsSinceEpoch();
        // Sets access and modification times alike; with marker i at base plus 60 × i seconds, the
        // second of two markers is the newer by a minute.
        const utimbuf times{when, when};
        // encodeName gives the name in the file system's encoding for the C call.
        QCOMPARE(::utime(QFile::encodeName(folder + QStringLiteral(".partial")).constData(), &times), 0);
    }
    // One record, which is an empty string when the row records nothing.
    const QStringList records{recorded.isEmpty() ? QString() : product + QLatin1Char('/') + recorded};

    const QString result = VersionFolder::resumable(QDir::toNativeSeparators(product), QStringLiteral("2.0.0"), records);
    // With nothing to resume, resumable returns an empty string.
    QCOMPARE(result, found.isEmpty() ? QString() : QDir::toNativeSeparators(product + QLatin1Char('/') + found));

    // The third argument spares the resumed folder and its marker from removal.
    VersionFolder::removeAbandoned(product, records, result);
    QStringList left = QDir(product).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expected;
    if (!found.isEmpty())
        expected << found << found + QStringLiteral(".partial");
    // A recorded folder stays, but its marker does not.
    if (!recorded.isEmpty())
        expected << recorded;
    expected.sort();
    QCOMPARE(left, expected);
    if (!found.isEmpty())
        QVERIFY(QFileInfo::exists(product + QLatin1Char('/') + found + QStringLiteral("/kept.dat")));
    // Removing the link rows' folders left the decoy's content in place.
    QVERIFY(QFileInfo::exists(decoy + QStringLiteral("/a")));
}

QTEST_GUILESS_MAIN(tst_VersionFolder)
#include "tst_versionfolder.moc"
