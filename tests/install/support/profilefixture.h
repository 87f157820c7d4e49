#pragma once
// The product profile for tests that build windows in the test process. The test
// program has no "ZV.ini" beside it, so its windows load the profile from the
// installation record, which this writes into the sandbox's registry.

#include <QString>

struct ProfileFixture
{
    QString name = QStringLiteral("渲染客户端");
    QString nameEN = QStringLiteral("Render Client");
    QString exe = QStringLiteral("ZorvaneTK.exe");
    QString third;
    QString mark = QStringLiteral("ch01");
    QString lang = QStringLiteral("zh_cn");

    // Writes the record for both product keys (the key is guessed from the test
    // program's folder).
    void writeRecord() const;
    // Writes "ZV.ini" (GB2312) and "service.ini" into a package folder.
    void writePackage(const QString &dir) const;
};
