/*
 * Hashes data piece by piece; a null ctx_ marks a failed digest, after which add() does nothing
 * and hexResult() returns an empty array.
 */
#include "sha256.h"

#include <openssl/evp.h>

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

Sha256::~Sha256()
{
    // EVP_MD_CTX_free() accepts null, so a context already dropped after a failure needs no check.
    EVP_MD_CTX_free(ctx_);
}

void Sha256::add(const char *data, std::size_t size)
{
    if (ctx_ && size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

QByteArray Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1)
        return QByteArray(); // an empty digest makes the upload fail, never a wrong name
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex();
}
