#pragma once
// SHA-1 through the system's CNG provider (BCryptHash), fed piece by piece.

#include <QByteArray>

class Sha1
{
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;

    // False when the provider is missing or refused the data; the result is then empty.
    bool addData(const char *data, qint64 size);
    // Lower-case hex of everything added; the object starts afresh afterwards.
    QByteArray hexResult();
    void reset();

private:
    void *m_algorithm = nullptr;
    void *m_hash = nullptr;
    bool m_ok = false;
};
