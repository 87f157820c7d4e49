/*
 * Signs an executable by running osslsigncode with a certificate, a key, SHA-256 hashing and a
 * fixed signing time. The time is turned into seconds since the epoch once, at construction. sign
 * writes to a separate output path and removes any old output first. On failure it leaves a short
 * reason in m_error, taken from the tool's merged output.
 */
#include "authenticode.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

// A large client takes seconds to hash; anything near this has hung.
constexpr int signTimeoutMs = 300000;

// osslsigncode's first line that says something, without OpenSSL's error stack.
QString firstReason(const QByteArray &output)
{
    // Skips blank lines, a bare "Failed" and OpenSSL error-stack lines, which contain ":error:";
    // when no line is left, the reason is a fixed phrase.
    for (const QByteArray &line : output.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty() && text != QLatin1String("Failed") && !text.contains(QLatin1String(":error:")))
            return text;
    }
    return QStringLiteral("no reason given");
}

} // namespace

Authenticode::Authenticode(const QString &certificate, const QString &key, const QDateTime &signingTime)
    : m_certificate(certificate)
    , m_key(key)
    // The entry time holds UTC's fields as local time; read them back as UTC.
    , m_time(QDateTime(signingTime.date(), signingTime.time(), Qt::UTC).toSecsSinceEpoch())
{
}

QString Authenticode::tool()
{
    return QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
}

bool Authenticode::sign(const QString &in, const QString &out)
{
    const QString program = tool();
    const QString what = QDir::toNativeSeparators(in);
    if (program.isEmpty()) {
        m_error = QStringLiteral("%1: cannot sign: osslsigncode is not installed (Debian: osslsigncode)").arg(what);
        return false;
    }
    // Removing the old output first means the existence check after the run shows only whether
    // this run wrote it.
    QFile::remove(out);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {QStringLiteral("sign"), QStringLiteral("-certs"), m_certificate, QStringLiteral("-key"), m_key,
                            QStringLiteral("-h"), QStringLiteral("sha256"), QStringLiteral("-time"), QString::number(m_time),
                            QStringLiteral("-in"), in, QStringLiteral("-out"), out});
    // On timeout the process is killed and waited for before returning.
    if (!process.waitForFinished(signTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        m_error = QStringLiteral("%1: osslsigncode did not finish signing it").arg(what);
        return false;
    }
    const QByteArray output = process.readAll();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !QFile::exists(out)) {
        QFile::remove(out);
        m_error = QStringLiteral("%1: osslsigncode cannot sign it: %2").arg(what, firstReason(output));
        return false;
    }
    return true;
}
