/*
 * Turns the updater's negative failure codes into Chinese or English messages, and maps each
 * failed switch-over result to its code.
 */
#include "updateerror.h"

namespace UpdateError {

QString text(int code, bool chinese)
{
    switch (code) {
    case FileList:
        return chinese ? QStringLiteral("获取更新文件列表失败！") : QStringLiteral("File list error!");
    case Download:
        return chinese ? QStringLiteral("下载文件失败！") : QStringLiteral("File download error!");
    case Rename:
        return chinese ? QStringLiteral("重命名文件失败！") : QStringLiteral("Rename file error!");
    case Icon:
        return chinese ? QStringLiteral("换图标失败！") : QStringLiteral("Change icon error!");
    case Record:
        return chinese ? QStringLiteral("写入安装记录失败！") : QStringLiteral("Installation record error!");
    default:
        return QString();
    }
}

int of(SwitchOver::Result result)
{
    switch (result) {
    case SwitchOver::RenameFailed:
        return Rename;
    case SwitchOver::IconFailed:
        return Icon;
    case SwitchOver::RecordFailed:
        return Record;
    // Done only leaves the switch, so it reaches the shared return of 0, the value for which
    // text() gives an empty string.
    case SwitchOver::Done:
        break;
    }
    return 0;
}

} // namespace UpdateError
