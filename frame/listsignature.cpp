/*
 * Implements ListSignature on top of libsodium: keys are generated, checked and passed around as
 * base64 lines, and sign and verify both build their bytes through signedMessage so the two sides
 * agree. Each method that calls libsodium first runs sodium_init, and sign does so through
 * isSecretKey. Secret material is compared in constant time and copies of it are wiped.
 */
#include "listsignature.h"

#include <sodium.h>

namespace {

const char context[] = "zorvane-update-list-v1";

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// The bytes of base64 text of exactly length bytes, blanks around it ignored; else empty.
QByteArray fromBase64Exactly(const QByteArray &text, int length)
{
    // Trimming drops the newline that encodeKey and sign append. A 64-byte signature is then
    // (64+2)/3*4 = 88 characters, and a 32-byte key is 44.
    const QByteArray trimmed = text.trimmed();
    // Padded base64 of length bytes is exactly this long.
    if (trimmed.size() != (length + 2) / 3 * 4)
        return QByteArray();
    // Characters outside the base64 alphabet abort decoding instead of being skipped, and the size
    // check below rejects text of the right length that decodes to another byte count.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(trimmed, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != length)
        return QByteArray();
    return decoded.decoded;
}

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

// Buffers are sized from the enum, so these asserts stop the build if libsodium's sizes ever
// differ from it.
static_assert(ListSignature::PublicKeyBytes == crypto_sign_PUBLICKEYBYTES, "Ed25519 public key size");
static_assert(ListSignature::SecretKeyBytes == crypto_sign_SECRETKEYBYTES, "Ed25519 secret key size");
static_assert(ListSignature::SignatureBytes == crypto_sign_BYTES, "Ed25519 signature size");

ListSignature::KeyPair ListSignature::generateKeyPair()
{
    KeyPair pair;
    // On failure the pair is returned with both halves still empty.
    if (sodium_init() < 0)
        return pair;
    pair.publicKey.resize(PublicKeyBytes);
    pair.secretKey.resize(SecretKeyBytes);
    crypto_sign_keypair(bytes(pair.publicKey), bytes(pair.secretKey));
    return pair;
}

QByteArray ListSignature::encodeKey(const QByteArray &key)
{
    return key.toBase64() + '\n';
}

QByteArray ListSignature::decodeKey(const QByteArray &text, int length)
{
    return fromBase64Exactly(text, length);
}

QByteArray ListSignature::publicKeyOf(const QByteArray &secretKey)
{
    QByteArray publicKey(PublicKeyBytes, Qt::Uninitialized);
    // The size check runs before the conversion, so libsodium never reads past a short key.
    if (secretKey.size() != SecretKeyBytes || sodium_init() < 0
        || crypto_sign_ed25519_sk_to_pk(bytes(publicKey), bytes(secretKey)) != 0)
        return QByteArray();
    return publicKey;
}

bool ListSignature::isSecretKey(const QByteArray &secretKey)
{
    if (secretKey.size() != SecretKeyBytes || sodium_init() < 0)
        return false;
    // The seed makes the whole key again; a damaged key does not.
    QByteArray publicKey(PublicKeyBytes, Qt::Uninitialized);
    QByteArray remade(SecretKeyBytes, Qt::Uninitialized);
    // The seed is the first half of secretKey, so a whole key regrows byte for byte into remade.
    crypto_sign_seed_keypair(bytes(publicKey), bytes(remade), bytes(secretKey));
    // sodium_memcmp compares in constant time, and remade is cleared because it holds a full
    // secret key.
    const bool same = sodium_memcmp(remade.constData(), secretKey.constData(), size_t(SecretKeyBytes)) == 0;
    sodium_memzero(remade.data(), size_t(remade.size()));
    return same;
}

QByteArray ListSignature::signedMessage(const QByteArray &listBytes, const QString &version)
{
    QByteArray message(context);
    // A NUL follows both the context and the version, so each field is separated from the next.
    message += '\0';
    message += version.toUtf8();
    message += '\0';
    message += listBytes;
    return message;
}

QByteArray ListSignature::sign(const QByteArray &listBytes, const QString &version, const QByteArray &secretKey)
{
    if (!isSecretKey(secretKey))
        return QByteArray();
    const QByteArray message = signedMessage(listBytes, version);
    QByteArray signature(SignatureBytes, Qt::Uninitialized);
    // This produces a detached signature, and its length is not needed because it is always
    // SignatureBytes.
    if (crypto_sign_detached(bytes(signature), nullptr, bytes(message), quint64(message.size()), bytes(secretKey)) != 0)
        return QByteArray();
    // The result is one line of the signature-file format that verify reads.
    return signature.toBase64() + '\n';
}

bool ListSignature::verify(const QByteArray &listBytes, const QString &version, const QByteArray &signatureFile,
                           const QList<QByteArray> &publicKeys, QString *reason)
{
    if (sodium_init() < 0)
        return fail(reason, QStringLiteral("the signature library cannot start"));
    QList<QByteArray> keys;
    for (const QByteArray &key : publicKeys) {
        // Keys that are not 32 bytes long are dropped without a message. If none is left, the
        // reason says so.
        if (key.size() == PublicKeyBytes)
            keys.append(key);
    }
    if (keys.isEmpty())
        return fail(reason, QStringLiteral("no usable public key"));
    // The size cap is checked before splitting, so an oversized file is never parsed.
    if (signatureFile.size() > MaxSignatureFileBytes)
        return fail(reason, QStringLiteral("the signature file is too large"));
    QList<QByteArray> signatures;
    // Blank lines and lines of the wrong length decode to empty and are skipped. A trailing
    // carriage return is removed by the trim.
    for (const QByteArray &line : signatureFile.split('\n')) {
        const QByteArray signature = fromBase64Exactly(line, SignatureBytes);
        if (!signature.isEmpty())
            signatures.append(signature);
    }
    if (signatures.isEmpty())
        return fail(reason, QStringLiteral("the signature file holds no signature"));
    const QByteArray message = signedMessage(listBytes, version);
    // Any signature under any key is enough, so two lines against two keys take at most four
    // checks.
    for (const QByteArray &signature : qAsConst(signatures)) {
        for (const QByteArray &key : qAsConst(keys)) {
            if (crypto_sign_verify_detached(bytes(signature), bytes(message), quint64(message.size()), bytes(key)) == 0)
                return true;
        }
    }
    return fail(reason, QStringLiteral("no signature verifies the list of version %1 with the configured keys").arg(version));
}
