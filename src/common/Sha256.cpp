// SHA-256 on libcrypto's EVP interface, with the hex form used for stored passwords.
// Pure functions; any thread may call them.
#include "common/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace zelk {

bool Sha256(const void* data, size_t size, Sha256Digest& digest) {
    // The digest is zeroed first, so every failing return leaves it all zeros; the unique_ptr
    // frees the context on each path.
    digest.fill(0);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) {
        return false;
    }
    unsigned int length = 0;
    Sha256Digest out{};
    // The chain stops at the first step that fails, and a result shorter than 32 bytes also counts
    // as failure. out is copied only when everything succeeded.
    const bool ok = EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context.get(), data, size) == 1 &&
                    EVP_DigestFinal_ex(context.get(), out.data(), &length) == 1 && length == kSha256Size;
    if (ok) {
        digest = out;
    }
    return ok;
}

bool Sha256(std::string_view text, Sha256Digest& digest) {
    return Sha256(text.data(), text.size(), digest);
}

std::string Sha256Hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Each byte becomes two digits, high nibble first; for example, 0x3F becomes "3f".
    std::string hex(kSha256Size * 2, '0');
    for (size_t k = 0; k < kSha256Size; ++k) {
        hex[2 * k] = kDigits[digest[k] >> 4];
        hex[2 * k + 1] = kDigits[digest[k] & 0x0F];
    }
    return hex;
}

std::string Sha256Hex(std::string_view text) {
    Sha256Digest digest{};
    if (!Sha256(text, digest)) {
        return std::string();
    }
    return Sha256Hex(digest);
}

bool ConstantTimeEqual(const void* a, const void* b, size_t size) {
    // CRYPTO_memcmp returns 0 for equal ranges, and its running time does not depend on the
    // contents.
    return CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace zelk
