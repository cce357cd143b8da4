#include "tools/cardrecord/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace cardrecord {

namespace {

constexpr char kPrefix[] = "pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16, kHashBytes = 32;

std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

bool Unhex(const std::string& s, std::vector<unsigned char>* out) {
  if (s.size() % 2 != 0) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

struct Parsed {
  uint32_t iterations = 0;
  std::vector<unsigned char> salt, hash;
};

bool Parse(const std::string& stored, Parsed* p) {
  if (stored.rfind(kPrefix, 0) != 0) return false;
  const size_t a = sizeof kPrefix - 1;
  const size_t b = stored.find('$', a);
  if (b == std::string::npos || b == a || b - a > 9) return false;
  const size_t c = stored.find('$', b + 1);
  if (c == std::string::npos) return false;
  for (size_t i = a; i < b; ++i)
    if (stored[i] < '0' || stored[i] > '9') return false;
  p->iterations = static_cast<uint32_t>(std::strtoul(stored.substr(a, b - a).c_str(), nullptr, 10));
  return p->iterations >= kMinPasswordIterations && Unhex(stored.substr(b + 1, c - b - 1), &p->salt) &&
         p->salt.size() == kSaltBytes && Unhex(stored.substr(c + 1), &p->hash) && p->hash.size() == kHashBytes;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, uint32_t iterations,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kHashBytes), out) == 1;
}

}  // namespace

std::string RandomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return "";
  return Hex(bytes.data(), n);
}

std::string HashPassword(const std::string& password, uint32_t iterations) {
  if (iterations < kMinPasswordIterations) iterations = kMinPasswordIterations;
  std::vector<unsigned char> salt(kSaltBytes);
  unsigned char hash[kHashBytes];
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !Derive(password, salt, iterations, hash))
    return "";
  return kPrefix + std::to_string(iterations) + "$" + Hex(salt.data(), salt.size()) + "$" + Hex(hash, kHashBytes);
}

bool IsPasswordHash(const std::string& stored) {
  Parsed p;
  return Parse(stored, &p);
}

bool CheckPassword(const std::string& password, const std::string& stored) {
  Parsed p;
  if (!Parse(stored, &p)) return false;
  unsigned char hash[kHashBytes];
  if (!Derive(password, p.salt, p.iterations, hash)) return false;
  return CRYPTO_memcmp(hash, p.hash.data(), kHashBytes) == 0;
}

}  // namespace cardrecord
