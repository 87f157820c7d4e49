/*
 * Creates and reads the files holding the key pair that signs update lists, leaving key encoding
 * and cryptography to ListSignature and folder and private-file creation to OutputFs. generate()
 * refuses to touch an existing key file and removes the secret half again if the public half
 * cannot be written, so a failed run leaves no new secret key behind.
 */
#include "keyfiles.h"

#include "listsignature.h"
#include "outputfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString KeyFiles::secretName()
{
    return QStringLiteral("list-signing.key");
}

QString KeyFiles::publicName()
{
    return QStringLiteral("list-signing.pub");
}

bool KeyFiles::generate(const QString &folder, QString *error)
{
    QString why;
    if (!OutputFs::makeFolders(folder, &why)) {
        *error = QStringLiteral("cannot create the key folder: %1").arg(why);
        return false;
    }
    const QString secretPath = folder + QLatin1Char('/') + secretName();
    const QString publicPath = folder + QLatin1Char('/') + publicName();
    // Checked first, so a refused run leaves neither half behind.
    for (const QString &path : {secretPath, publicPath}) {
        const QFileInfo info(path);
        // isSymLink() catches a link whose target is missing, which exists() reports as absent.
        if (info.exists() || info.isSymLink()) {
            *error = QStringLiteral("%1: exists; a key is never replaced").arg(native(path));
            return false;
        }
    }
    ListSignature::KeyPair pair = ListSignature::generateKeyPair();
    // An empty secret key is taken as libsodium failing to start.
    if (pair.secretKey.isEmpty()) {
        *error = QStringLiteral("libsodium cannot start");
        return false;
    }
    const QByteArray secretText = ListSignature::encodeKey(pair.secretKey);
    // The raw secret bytes are zeroed once their text form exists; only the text is written.
    pair.secretKey.fill('\0');
    if (!OutputFs::createPrivateFile(secretPath, secretText, &why)) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(secretPath), why);
        return false;
    }
    QFile file(publicPath);
    const QByteArray publicText = ListSignature::encodeKey(pair.publicKey);
    // NewOnly fails instead of overwriting a file that appeared since the check above.
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write(publicText) != publicText.size() || !file.flush()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(publicPath), file.errorString());
        file.close();
        // Removes the secret half so a failed run leaves no secret key without its public key.
        QFile::remove(secretPath);
        return false;
    }
    return true;
}

bool KeyFiles::readSecret(const QString &path, QByteArray *key, QString *error)
{
    QFile file(path);
    // A key file is one short line; anything large is not one.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read the signing key: %2").arg(native(path), file.errorString());
        return false;
    }
    *key = ListSignature::decodeKey(file.read(1024), ListSignature::SecretKeyBytes);
    if (!ListSignature::isSecretKey(*key)) {
        key->clear();
        *error = QStringLiteral("%1: not a list signing key (publish keygen writes one as %2)").arg(native(path), secretName());
        return false;
    }
    return true;
}
