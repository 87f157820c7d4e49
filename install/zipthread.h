#pragma once
// The installer's extraction worker: unpacks the package archive into the new
// version folder and reports every extracted entry.

#include "ziptool.h"

#include <QStringList>
#include <QThread>

#include <atomic>

class ZipThread : public QThread
{
    Q_OBJECT
public:
    explicit ZipThread(QObject *parent = nullptr);

    // Called before start().
    void setPaths(const QString &zipFile, const QString &destDir);
    // The absolute paths extracted, in archive order; empty when the extraction
    // failed (or has not finished). Read it once finished() was delivered.
    QStringList extracted() const;
    // Why the extraction failed; NoFailure while it succeeded or runs.
    ZipTool::Failure failure() const;

signals:
    // The share of the archive extracted so far, in percent of its uncompressed
    // bytes (of its entries when all are empty), each percent at most once, from
    // the extraction's own threads; receivers on the GUI thread get it queued.
    // Two workers report, so a lower percent can arrive after a higher one.
    void extractedPercent(int percent);

protected:
    void run() override;

private:
    QString zipFile;
    QString destDir;
    QStringList result;
    ZipTool::Failure cause = ZipTool::NoFailure;
    std::atomic_int lastPercent{-1};
};
