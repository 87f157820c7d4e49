// The detached signature of an update list: what verifies and what must not, and
// the format itself as a known answer, so that the Windows build (libsodium built
// for mingw) is held to the same bytes as publish. tst_listsignaturelibcrypto
// checks the format against libcrypto's own Ed25519 as well.

#include "listsignature.h"

#include <QtTest>

namespace {

// The fixed list the known answer is computed over. Changing a single byte of it invalidates
// rfcSignatureLine.
const QByteArray list = "<?xml version=\"1.0\"?><update version=\"2.0.0\"><files><file path=\"/\" name=\"a.dll\" "
                        "hashCode=\"da39a3ee5e6b4b0d3255bfef95601890afd80709\" size=\"0\"/></files><bats/></update>";

// The key of RFC 8032's first Ed25519 test vector, as libsodium stores it (seed
// and public key), and the signature of list for 2.0.0 made with it; libcrypto
// gives the same signature.
const QByteArray rfcSecretKey = QByteArray::fromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"
                                                    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// A signature file holds one base64 line per signature, each ending in a newline.
const QByteArray rfcSignatureLine =
    "OO0Ppft5vpwmHvu1cXtFOujRttxllCCWPSwJBJL84ba4HELVxx3l4Sos5J25Mh4d+uVo1jzHME/g+5HbbmQCAA==\n";

} // namespace

class tst_ListSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void knownAnswer();
    void decodeKey_data();
    void decodeKey();
    void damagedSecretKeySignsNothing();

private:
    // Two independent key pairs, made once for the whole run. rotated plays a signer or verifier
    // key other than current.
    ListSignature::KeyPair current;
    ListSignature::KeyPair rotated;
};

void tst_ListSignature::initTestCase()
{
    current = ListSignature::generateKeyPair();
    rotated = ListSignature::generateKeyPair();
    // The sizes must match the constants that decodeKey and the verifier check lengths against.
    QCOMPARE(current.publicKey.size(), int(ListSignature::PublicKeyBytes));
    QCOMPARE(current.secretKey.size(), int(ListSignature::SecretKeyBytes));
    // Without distinct keys, the "wrong key" row would verify.
    QVERIFY(current.publicKey != rotated.publicKey);
}

void tst_ListSignature::verify_data()
{
    QTest::addColumn<QByteArray>("signedList");
    QTest::addColumn<QString>("signedVersion");
    // The words of the signer, keys and mangle columns are interpreted only by verify() below.
    QTest::addColumn<QString>("signer");  // "current", "rotated", or "current+rotated" (two lines)
    QTest::addColumn<QByteArray>("servedList");
    QTest::addColumn<QString>("servedVersion");
    QTest::addColumn<QString>("keys");    // the verifier's keys, same words
    QTest::addColumn<QString>("mangle");  // what happens to the signature file on the way
    QTest::addColumn<QString>("reason");  // empty: verifies

    QByteArray tampered = list;
    tampered.replace("a.dll", "b.dll");
    const QString none = QStringLiteral("no signature verifies");
    QTest::newRow("signed list") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "" << "";
    QTest::newRow("tampered list") << list << "2.0.0" << "current" << tampered << "2.0.0" << "current" << "" << none;
    QTest::newRow("one byte appended") << list << "2.0.0" << "current" << list + ' ' << "2.0.0" << "current" << "" << none;
    // The version is part of the signed message, so a genuine list signed for 1.0.0 must not pass
    // as 2.0.0.
    QTest::newRow("list of 1.0.0 served for 2.0.0") << list << "1.0.0" << "current" << list << "2.0.0" << "current" << "" << none;
    QTest::newRow("wrong key") << list << "2.0.0" << "rotated" << list << "2.0.0" << "current" << "" << none;
    // Verification succeeds if any of the given keys verifies any of the signature lines.
    QTest::newRow("second of two keys") << list << "2.0.0" << "rotated" << list << "2.0.0" << "current+rotated" << "" << "";
    QTest::newRow("second of two signatures") << list << "2.0.0" << "current+rotated" << list << "2.0.0" << "rotated" << "" << "";
    QTest::newRow("Windows line ends") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "crlf" << "";
    // A line for another algorithm is ignored, not treated as an error, as long as a usable line
    // remains.
    QTest::newRow("an unknown line beside it") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "prepend-junk" << "";
    QTest::newRow("empty signature file") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "empty" << "holds no signature";
    QTest::newRow("signature cut short") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "truncate" << "holds no signature";
    QTest::newRow("signature bit flipped") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "flip" << none;
    // An oversized file is refused before any line is looked at, with its own reason.
    QTest::newRow("huge signature file") << list << "2.0.0" << "current" << list << "2.0.0" << "current" << "huge" << "too large";
    QTest::newRow("no key") << list << "2.0.0" << "current" << list << "2.0.0" << "" << "" << "no usable public key";
    // A key of the wrong length is skipped, and the remaining key still verifies.
    QTest::newRow("short key skipped") << list << "2.0.0" << "current" << list << "2.0.0" << "short+current" << "" << "";
}

void tst_ListSignature::verify()
{
    QFETCH(QByteArray, signedList);
    QFETCH(QString, signedVersion);
    QFETCH(QString, signer);
    QFETCH(QByteArray, servedList);
    QFETCH(QString, servedVersion);
    QFETCH(QString, keys);
    QFETCH(QString, mangle);
    QFETCH(QString, reason);

    QByteArray file;
    // Each signer appends its own line, so "current+rotated" gives a two-line file.
    for (const QString &who : signer.split(QLatin1Char('+')))
        file += ListSignature::sign(signedList, signedVersion, (who == QLatin1String("current") ? current : rotated).secretKey);
    // Every mangle below assumes the file ends in a newline.
    QVERIFY(file.endsWith('\n'));
    if (mangle == QLatin1String("crlf"))
        file.replace("\n", "\r\n");
    else if (mangle == QLatin1String("prepend-junk"))
        file.prepend("ed448:" + QByteArray(114, 'A') + "\n");
    else if (mangle == QLatin1String("empty"))
        file.clear();
    else if (mangle == QLatin1String("truncate"))
        file = file.left(40) + '\n';
    else if (mangle == QLatin1String("huge"))
        file += QByteArray(ListSignature::MaxSignatureFileBytes, '\n');
    else if (mangle == QLatin1String("flip")) {
        // Decodes the single line, flips the lowest bit of one byte and re-encodes it, so the line
        // still parses but no longer verifies.
        QByteArray raw = QByteArray::fromBase64(file.trimmed());
        raw[10] = char(raw.at(10) ^ 0x01);
        file = raw.toBase64() + '\n';
    }
    QList<QByteArray> publicKeys;
    // SkipEmptyParts turns an empty keys column into no keys at all, which gives the "no usable
    // public key" row.
    for (const QString &who : keys.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        if (who == QLatin1String("short"))
            publicKeys << current.publicKey.left(31);
        else
            publicKeys << (who == QLatin1String("current") ? current : rotated).publicKey;
    }

    QString why;
    const bool verified = ListSignature::verify(servedList, servedVersion, file, publicKeys, &why);
    // The row verifies exactly when no reason is expected; why is printed on a mismatch.
    QVERIFY2(verified == reason.isEmpty(), qPrintable(why));
    // An empty reason is contained in any string, so rows that verify pass this check whatever why
    // holds.
    QVERIFY2(why.contains(reason), qPrintable(why));
}

// The signed message spelled out here, not taken from the class: a change of the
// format breaks every updater in the field and must fail this test.
void tst_ListSignature::knownAnswer()
{
    // The message is a fixed tag, a NUL, the version, a NUL and then the list. The NULs keep the
    // version and the list from running into each other.
    const QByteArray message = QByteArray("zorvane-update-list-v1") + '\0' + "2.0.0" + '\0' + list;
    QCOMPARE(ListSignature::signedMessage(list, QStringLiteral("2.0.0")), message);
    // The 64-byte test key is in the stored form isSecretKey accepts, so sign must not return
    // empty.
    QVERIFY(ListSignature::isSecretKey(rfcSecretKey));
    QCOMPARE(ListSignature::sign(list, QStringLiteral("2.0.0"), rfcSecretKey), rfcSignatureLine); // Ed25519 is deterministic
    QString why;
    // mid(32) takes the public half of the stored key.
    QVERIFY2(ListSignature::verify(list, QStringLiteral("2.0.0"), rfcSignatureLine, {rfcSecretKey.mid(32)}, &why), qPrintable(why));
    QVERIFY(!ListSignature::verify(list, QStringLiteral("2.0.1"), rfcSignatureLine, {rfcSecretKey.mid(32)}));
}

void tst_ListSignature::decodeKey_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("valid");

    // 32 bytes encode to a base64 line that decodeKey must accept when 32 bytes are asked for.
    const QByteArray key = QByteArray(32, '\x5a').toBase64();
    QTest::newRow("as written") << key + "\n" << 32 << true;
    QTest::newRow("blanks around it") << "  " + key + "\r\n\n" << 32 << true;
    QTest::newRow("one character short") << key.left(key.size() - 1) << 32 << false;
    // It decodes cleanly, but to 64 bytes, so the length check alone rejects it.
    QTest::newRow("a secret key where a public one belongs") << QByteArray(64, '\x5a').toBase64() << 32 << false;
    QTest::newRow("not base64") << QByteArray(key).replace(3, 1, "*") << 32 << false;
    // Text in the URL-safe alphabet must be refused, not read as ordinary base64.
    QTest::newRow("URL alphabet") << QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding) << 32 << false;
    QTest::newRow("empty") << QByteArray() << 32 << false;
}

void tst_ListSignature::decodeKey()
{
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    QFETCH(bool, valid);
    const QByteArray key = ListSignature::decodeKey(text, length);
    // A rejected text gives an empty array, never a shorter or partly decoded key.
    QCOMPARE(key.size(), valid ? length : 0);
}

// A secret key file damaged on disk must not produce signatures no key verifies.
void tst_ListSignature::damagedSecretKeySignsNothing()
{
    QVERIFY(ListSignature::isSecretKey(current.secretKey));
    // encodeKey and decodeKey must round-trip a 64-byte secret key unchanged.
    QCOMPARE(ListSignature::decodeKey(ListSignature::encodeKey(current.secretKey), 64), current.secretKey);
    QByteArray damaged = current.secretKey;
    // Byte 40 lies in the stored public half (bytes 32 to 63, as mid(32) shows), so it no longer
    // matches the seed and isSecretKey must reject the key.
    damaged[40] = char(damaged.at(40) ^ 0x20);
    QVERIFY(!ListSignature::isSecretKey(damaged));
    QVERIFY(ListSignature::sign(list, QStringLiteral("2.0.0"), damaged).isEmpty());
    // A seed on its own, without its public half, must not be enough to sign.
    QVERIFY(ListSignature::sign(list, QStringLiteral("2.0.0"), current.secretKey.left(32)).isEmpty());
}

QTEST_GUILESS_MAIN(tst_ListSignature)
#include "tst_listsignature.moc"
