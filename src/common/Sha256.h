// SHA-256 (FIPS 180-2) digests through OpenSSL's libcrypto: the raw 32 bytes for the
// login-server password proof and the 64 lower-case hex digits for stored account passwords.
// Pure functions; any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

// The digest of size bytes at data. false (digest zeroed) only if libcrypto fails.
bool Sha256(const void* data, size_t size, Sha256Digest& digest);
bool Sha256(std::string_view text, Sha256Digest& digest);

// 64 lower-case hexadecimal digits of a digest.
std::string Sha256Hex(const Sha256Digest& digest);
// The hex form of the digest of text; empty only if libcrypto fails.
std::string Sha256Hex(std::string_view text);

// Compares two equally long byte ranges in time that does not depend on where they differ.
bool ConstantTimeEqual(const void* a, const void* b, size_t size);

}  // namespace zelk
