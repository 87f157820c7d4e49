// The list signature's format against libcrypto's own Ed25519, so that a
// verifier built on either library agrees with publish.

#include "listsignature.h"

#include <QtTest>

#include <openssl/evp.h>

#include <memory>

namespace {

const QByteArray list = "<?xml version=\"1.0\"?><update version=\"2.0.0\"><files><file path=\"/\" name=\"a.dll\" "
                        "hashCode=\"da39a3ee5e6b4b0d3255bfef95601890afd80709\" size=\"0\"/></files><bats/></update>";

// Ed25519 in libcrypto: the seed is the first half of libsodium's secret key.
QByteArray opensslSign(const QByteArray &message, const QByteArray &secretKey)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(secretKey.constData()), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) != 1)
        return QByteArray();
    return signature;
}

bool opensslVerify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                               reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1;
}

} // namespace

class tst_ListSignatureLibcrypto : public QObject
{
    Q_OBJECT

private slots:
    void formatAgreesWithLibcrypto();
};

// The signed message spelled out here, not taken from the class: a change of the
// format breaks every updater in the field and must fail this test.
void tst_ListSignatureLibcrypto::formatAgreesWithLibcrypto()
{
    const QByteArray message = QByteArray("zorvane-update-list-v1") + '\0' + "2.0.0" + '\0' + list;
    QCOMPARE(ListSignature::signedMessage(list, QStringLiteral("2.0.0")), message);

    const ListSignature::KeyPair current = ListSignature::generateKeyPair();
    const QByteArray line = ListSignature::sign(list, QStringLiteral("2.0.0"), current.secretKey);
    QCOMPARE(line.size(), 89); // 88 base64 characters and "\n"
    QVERIFY(opensslVerify(message, QByteArray::fromBase64(line), current.publicKey));

    const QByteArray theirs = opensslSign(message, current.secretKey);
    QCOMPARE(theirs.size(), 64);
    QCOMPARE(theirs.toBase64() + '\n', line); // Ed25519 is deterministic
    QVERIFY(ListSignature::verify(list, QStringLiteral("2.0.0"), theirs.toBase64(), {current.publicKey}));
}

QTEST_GUILESS_MAIN(tst_ListSignatureLibcrypto)
#include "tst_listsignaturelibcrypto.moc"
