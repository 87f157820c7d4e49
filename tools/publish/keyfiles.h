#pragma once
// The key pair that signs update lists, as two text files in one folder:
//   list-signing.key   base64 of the 64-byte Ed25519 secret key, owner-only (0600)
//   list-signing.pub   base64 of the 32-byte public key: the text the updater is given
// Each holds one line. ListSignature holds the format; this reads and writes the files.

#include <QByteArray>
#include <QString>

class KeyFiles
{
public:
    static QString secretName();
    static QString publicName();

    // Makes a new pair in folder, creating the folder. False, with error naming the
    // file, when a key file is there already (a key is never replaced) or a write fails.
    static bool generate(const QString &folder, QString *error);

    // The secret key in path. False, with error, when the file cannot be read or
    // does not hold a whole secret key (a public key given by mistake included).
    static bool readSecret(const QString &path, QByteArray *key, QString *error);
};
