// Windows implementation notes: BCryptOpenAlgorithmProvider once per object and a
// reusable hash object, so a finished hash starts the next one at once.

#include "sha1_win_p.h"

#include <windows.h>
#include <bcrypt.h>

// When the provider cannot be opened, m_algorithm stays null and reset() is never reached, so m_ok
// keeps false; every addData() then returns false and hexResult() an empty array.
Sha1::Sha1()
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr,
                                                    BCRYPT_HASH_REUSABLE_FLAG)))
        return;
    m_algorithm = algorithm;
    reset();
}

Sha1::~Sha1()
{
    if (m_hash)
        BCryptDestroyHash(m_hash);
    if (m_algorithm)
        BCryptCloseAlgorithmProvider(m_algorithm, 0);
}

void Sha1::reset()
{
    if (m_hash)
        BCryptDestroyHash(m_hash);
    m_hash = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // m_ok is false without a provider or when no hash object could be made, and addData() then
    // does no work.
    m_ok = m_algorithm
           && BCRYPT_SUCCESS(BCryptCreateHash(m_algorithm, &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG));
    m_hash = hash;
}

bool Sha1::addData(const char *data, qint64 size)
{
    while (m_ok && size > 0) {
        // BCryptHashData takes a ULONG length, so data is fed in pieces of at most 1 << 30 bytes;
        // 3 GiB takes three calls.
        const ULONG piece = ULONG(qMin<qint64>(size, 1 << 30));
        m_ok = BCRYPT_SUCCESS(BCryptHashData(m_hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), piece, 0));
        data += piece;
        size -= piece;
    }
    return m_ok;
}

QByteArray Sha1::hexResult()
{
    QByteArray digest(20, Qt::Uninitialized);
    const bool ok = m_ok && BCRYPT_SUCCESS(BCryptFinishHash(m_hash, reinterpret_cast<PUCHAR>(digest.data()),
                                                            ULONG(digest.size()), 0));
    // Runs whether finishing worked or not, so a failed hash also starts afresh for the next
    // caller.
    reset();
    return ok ? digest.toHex() : QByteArray();
}
