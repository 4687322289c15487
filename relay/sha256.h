#ifndef SHA256_H
#define SHA256_H

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;

// Incremental SHA-256 through OpenSSL's EVP interface, which uses the CPU's SHA extensions
// where present (Qt 5's QCryptographicHash does not, and is several times slower).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, std::size_t size);
    // Lower-case hex digest of everything added; call once.
    QByteArray hexResult();

private:
    evp_md_ctx_st *ctx_;
};

#endif // SHA256_H
