// The web page's password as the settings keep it: a salted hash, never the
// password itself. Form: "pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt 16 random
// bytes and hash 32 bytes, both in hexadecimal), PBKDF2 with HMAC-SHA-256
// from OpenSSL.
//
// Thread: any.
#pragma once

#include <cstdint>
#include <string>

namespace cardrecord {

inline constexpr uint32_t kPasswordIterations = 200000;  // about 0.1 s per check on one core
inline constexpr uint32_t kMinPasswordIterations = 1000;

// A hash of `password` with a fresh random salt; "" when no random bytes can be had.
std::string HashPassword(const std::string& password, uint32_t iterations = kPasswordIterations);
// Whether `stored` has the form above (iterations at least the minimum).
bool IsPasswordHash(const std::string& stored);
// Whether `password` matches `stored`; the hashes are compared in constant time.
bool CheckPassword(const std::string& password, const std::string& stored);
// `n` random bytes in hexadecimal (session tokens); "" when none can be had.
std::string RandomHex(size_t n);

}  // namespace cardrecord
