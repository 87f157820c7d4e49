#include "zipthread.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>

ZipThread::ZipThread(QObject *parent)
    : QThread(parent)
{
}

void ZipThread::setPaths(const QString &zipFile, const QString &destDir)
{
    this->zipFile = zipFile;
    this->destDir = destDir;
}

QStringList ZipThread::extracted() const
{
    return result;
}

ZipTool::Failure ZipThread::failure() const
{
    return cause;
}

void ZipThread::run()
{
    // A queued signal per entry would cost the GUI thread more than the bar could
    // show; one per visible step is enough. Both workers report, so the step is
    // claimed atomically and each percent is sent once. The claim and the emit are
    // two steps, so the other worker can send a higher percent in between.
    lastPercent = -1;
    QElapsedTimer timer;
    timer.start();
    result = ZipTool::FRLextractDir(
        zipFile, destDir,
        [this](const QString &, const ZipTool::Progress &progress) {
            const int percent = progress.bytes > 0 ? int(progress.bytesDone * 100 / progress.bytes)
                                                   : progress.entriesDone * 100 / qMax(1, progress.entries);
            int last = lastPercent.load();
            while (percent > last) {
                if (lastPercent.compare_exchange_weak(last, percent)) {
                    emit extractedPercent(percent);
                    break;
                }
            }
        },
        &cause);
    qDebug() << "extracted" << result.size() << "entries of" << QDir::toNativeSeparators(zipFile) << "into"
             << QDir::toNativeSeparators(destDir) << "- extraction took" << timer.elapsed() << "ms";
}
