/*
 * Checks Platform::updateResources on a real executable and reads the results back through the
 * Windows loader, not through the code under test. Each test gets a fresh Sandbox in init, and
 * cleanup drops it along with everything written there. One case replaces seven type-3 resources
 * and checks four things: the version resource is unchanged, the program still runs, and no extra
 * file is left beside it. The other passes a file that is not a program and expects failure, an
 * error naming the file, and the file left byte for byte.
 */
#include "platform/resourceupdate.h"
#include "sandbox.h"

#include <QtTest>

#include <windows.h>

// Resource update of a real executable through the system's calls, judged by the
// system's own resource loader.
class tst_ResourceUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void iconsReplacedOthersKept();
    void failureLeavesTheFile();

private:
    // The resource's bytes as the loader finds them; null when there is none.
    static QByteArray loadResource(const QString &exe, quint16 type, quint16 id);

    QScopedPointer<Sandbox> sandbox;
};

void tst_ResourceUpdate::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_ResourceUpdate::cleanup()
{
    sandbox.reset();
}

QByteArray tst_ResourceUpdate::loadResource(const QString &exe, quint16 type, quint16 id)
{
    const QString native = QDir::toNativeSeparators(exe);
    // Loading as a data file and image resource maps the file without running it, so a rewritten
    // file can be inspected; if the file cannot be mapped, the result is a null array.
    const HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(native.utf16()), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return QByteArray();
    QByteArray data;
    // Type and id are both integer resources; a missing resource leaves data null.
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type))) {
        const HGLOBAL loaded = LoadResource(module, found);
        const char *bytes = static_cast<const char *>(LockResource(loaded));
        if (bytes)
            data = QByteArray(bytes, int(SizeofResource(module, found)));
    }
    // The locked bytes live inside the mapped module, so they are copied into data before
    // FreeLibrary unmaps it.
    FreeLibrary(module);
    return data;
}

void tst_ResourceUpdate::iconsReplacedOthersKept()
{
    // winprobe carries a version resource (type 16, id 1) from its .rc file.
    const QString exe = sandbox->installProgram(QStringLiteral("winprobe.exe"), QStringLiteral("client"));
    QVERIFY(!exe.isEmpty());
    const QByteArray version = loadResource(exe, 16, 1);
    QVERIFY(!version.isEmpty());

    QVector<Platform::ResourceUpdate> updates;
    // Each id gets its own size and letter, e.g. id 1 gives 41 bytes of 'b' and id 7 gives 47
    // bytes of 'h', so swapped or truncated resources fail the comparison.
    for (quint16 id = 1; id <= 7; ++id)
        updates.append({3, id, 1033, QByteArray(40 + id, char('a' + id))});
    QString error;
    QVERIFY2(Platform::updateResources(exe, updates, &error), qPrintable(error));

    for (quint16 id = 1; id <= 7; ++id)
        QCOMPARE(loadResource(exe, 3, id), QByteArray(40 + id, char('a' + id)));
    // Rewriting the type-3 entries must not drop resources of other types.
    QCOMPARE(loadResource(exe, 16, 1), version);
    // The program still starts.
    QProcess run;
    run.setWorkingDirectory(sandbox->root()); // a running program's folder cannot be removed
    run.start(exe, QStringList());
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    QDir folder(QFileInfo(exe).absolutePath());
    // Hidden is included so that a hidden temporary file would also show up.
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("winprobe.exe")}); // no temporary copy left
}

void tst_ResourceUpdate::failureLeavesTheFile()
{
    const QString notAProgram = sandbox->writeFile(QStringLiteral("client/ZorvaneTK.exe"), "not a program at all");
    QString error;
    QVERIFY(!Platform::updateResources(notAProgram, {{3, 1, 1033, QByteArray("x")}}, &error));
    QVERIFY2(error.contains(QLatin1String("ZorvaneTK.exe")), qPrintable(error));
    QFile file(notAProgram);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a program at all"));
    QCOMPARE(QDir(sandbox->path(QStringLiteral("client"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("ZorvaneTK.exe")}); // no temporary copy left
}

QTEST_GUILESS_MAIN(tst_ResourceUpdate)
#include "tst_resourceupdate.moc"
