#pragma once
// Authenticode signatures for the Windows programs, made by osslsigncode with a
// certificate and its key (PEM or DER, the key unencrypted). The signing time is
// the archive's entry time, so the same input gives the same signed bytes.

#include <QDateTime>
#include <QString>

class Authenticode
{
public:
    Authenticode(const QString &certificate, const QString &key, const QDateTime &signingTime);

    // The osslsigncode program, or empty when it is not installed.
    static QString tool();

    // Writes a signed copy of in to out; in is only read. False, with
    // errorString() naming in and osslsigncode's reason, when it fails.
    bool sign(const QString &in, const QString &out);
    QString errorString() const { return m_error; }

private:
    QString m_certificate;
    QString m_key;
    qint64 m_time;
    QString m_error;
};
