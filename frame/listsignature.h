#pragma once
// The detached signature of an update list. Ed25519 (libsodium) over
//   "zorvane-update-list-v1" NUL version NUL list bytes
// so that a list signed for one version does not verify as another's. A signature
// file is text: one line per signature, each the base64 of its 64 bytes (a list
// may be signed with an old and a new key while keys rotate). Keys travel as
// base64 text of their bytes: 32 for a public key, 64 for a secret key
// (libsodium's seed followed by the public key).

#include <QByteArray>
#include <QList>
#include <QString>

class ListSignature
{
public:
    enum Sizes { PublicKeyBytes = 32, SecretKeyBytes = 64, SignatureBytes = 64, MaxSignatureFileBytes = 4096 };

    struct KeyPair
    {
        QByteArray publicKey;
        QByteArray secretKey;
    };

    // A new key pair; both halves empty when libsodium cannot start.
    static KeyPair generateKeyPair();

    // Base64 of key and a line break: the text of a key file or a service.ini value.
    static QByteArray encodeKey(const QByteArray &key);
    // The bytes of a key written as encodeKey() writes it (blanks around it
    // ignored); empty when the text is not base64 of exactly length bytes.
    static QByteArray decodeKey(const QByteArray &text, int length);
    // Whether secretKey is a whole secret key: its public half belongs to its seed.
    static bool isSecretKey(const QByteArray &secretKey);
    // The public key that belongs to a whole secret key, as the updater is given it.
    static QByteArray publicKeyOf(const QByteArray &secretKey);

    // What is signed: the context, the version and the list's bytes.
    static QByteArray signedMessage(const QByteArray &listBytes, const QString &version);

    // One line of a signature file (base64 and "\n") for listBytes published as
    // version; empty when secretKey is not a whole secret key.
    static QByteArray sign(const QByteArray &listBytes, const QString &version, const QByteArray &secretKey);

    // True when a line of signatureFile verifies listBytes for version under one of
    // publicKeys (raw 32-byte keys; others are ignored). Lines that are not a
    // signature are skipped, so they can never make a list pass. Otherwise false,
    // with reason saying why (no key, no signature, or none that verifies).
    static bool verify(const QByteArray &listBytes, const QString &version, const QByteArray &signatureFile,
                       const QList<QByteArray> &publicKeys, QString *reason = nullptr);
};
