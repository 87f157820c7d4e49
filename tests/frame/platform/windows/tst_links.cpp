// Links on Windows: a junction and a directory symbolic link count as links, and
// removing a tree that holds one removes the link, never what it leads to. Qt 5
// does not call a junction a symbolic link, and QDirIterator descends into it.
// wine 8 makes neither kind (FSCTL_SET_REPARSE_POINT is not supported there, and
// CreateSymbolicLinkW leaves nothing), so those rows skip under wine and run on
// Windows.

#include "platform/links.h"
#include "sandbox.h"
#include "treeremoval.h"

#include <QtTest>

#include <windows.h>
#include <winioctl.h>

#include <vector>

namespace {

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The mount-point layout of a reparse buffer: the substitute name ("\??\" and the
// target) and the print name, each followed by a NUL.
bool makeJunction(const QString &junction, const QString &target)
{
    if (!CreateDirectoryW(wide(junction).c_str(), nullptr))
        return false;
    const HANDLE handle = CreateFileW(wide(junction).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(wide(junction).c_str());
        return false;
    }
    const std::wstring substitute = L"\\??\\" + wide(target);
    const std::wstring print = wide(target);
    const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> buffer(8 + 8 + names, 0);
    auto put16 = [&buffer](size_t at, size_t value) {
        buffer[at] = BYTE(value & 0xff);
        buffer[at + 1] = BYTE(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, 8 + names);                                     // ReparseDataLength
    put16(8, 0);                                             // SubstituteNameOffset
    put16(10, substitute.size() * sizeof(wchar_t));          // SubstituteNameLength
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));    // PrintNameOffset
    put16(14, print.size() * sizeof(wchar_t));               // PrintNameLength
    memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(), print.size() * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                      &returned, nullptr);
    CloseHandle(handle);
    if (!made)
        RemoveDirectoryW(wide(junction).c_str());
    return made;
}

bool makeDirectoryLink(const QString &link, const QString &target)
{
    return CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)
           && GetFileAttributesW(wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

class tst_Links : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void plainEntriesAreNoLinks();
    void linkedFolder_data();
    void linkedFolder();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_Links::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Links::cleanup()
{
    sandbox.reset();
}

void tst_Links::plainEntriesAreNoLinks()
{
    const QString file = sandbox->writeFile(QStringLiteral("plain/file"), "plain");
    const QString folder = QFileInfo(file).absolutePath();
    for (const QString &path : {file, folder}) {
        QVERIFY(!Platform::isLink(path));
        QVERIFY(!Platform::removeLink(path));
        QVERIFY(QFileInfo::exists(path));
    }
}

void tst_Links::linkedFolder_data()
{
    QTest::addColumn<bool>("junction"); // else a directory symbolic link
    QTest::newRow("junction") << true;
    QTest::newRow("directory symbolic link") << false;
}

// A link in a tree that is removed, as the uninstaller removes a version folder:
// the link goes, the folder it leads to keeps every file.
void tst_Links::linkedFolder()
{
    QFETCH(bool, junction);
    const QString kept = sandbox->writeFile(QStringLiteral("elsewhere/keep.txt"), "the user's");
    const QString target = QFileInfo(kept).absolutePath();
    const QString tree = sandbox->path(QStringLiteral("tree"));
    sandbox->writeFile(QStringLiteral("tree/a.dll"), "a");
    const QString link = tree + QStringLiteral("/cache");
    if (!(junction ? makeJunction(link, target) : makeDirectoryLink(link, target)))
        QSKIP("this system makes no such link");
    QVERIFY(Platform::isLink(link));
    QVERIFY(QFileInfo::exists(link + QStringLiteral("/keep.txt"))); // it leads there

    QVERIFY(TreeRemoval::remove(tree, TreeRemoval::Logged));
    QVERIFY(!QFileInfo::exists(tree));
    QFile file(kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's"));
}

QTEST_GUILESS_MAIN(tst_Links)
#include "tst_links.moc"
