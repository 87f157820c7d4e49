#include "zipthread.h"

#include <QDebug>
#include <QDir>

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
    // Signals may be emitted from any thread; with two extraction workers this is
    // the one way to count every entry exactly once.
    result = ZipTool::FRLextractDir(zipFile, destDir, [this](const QString &) { emit oneOk(); }, &cause);
    qDebug() << "extracted" << result.size() << "entries of" << QDir::toNativeSeparators(zipFile) << "into"
             << QDir::toNativeSeparators(destDir);
}
