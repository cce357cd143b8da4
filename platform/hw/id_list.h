// The vendor:product (USB) or vendor:device (PCI) pairs a bridge takes for
// cards: a list such as "4348:5537,1a86:5537" (hexadecimal, separated by commas
// or blanks).
#ifndef PLAT_HW_ID_LIST_H
#define PLAT_HW_ID_LIST_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace plat::hw {

// The card's USB bridge in its built-in firmware mode.
inline constexpr char kDefaultUsbIds[] = "4348:5537";
// The card's PCI bridge.
inline constexpr char kDefaultPciIds[] = "4348:5049";

struct IdPair {
  uint16_t vendor, product;
  bool operator==(const IdPair&) const = default;
};

// The pairs of `text`; nullptr or empty text gives those of `fallback`.
// Malformed entries are left out, so a list with none that is well formed
// gives nothing.
inline std::vector<IdPair> ParseIdList(const char* text, const char* fallback) {
  if (text == nullptr || *text == '\0') text = fallback;
  std::vector<IdPair> ids;
  const std::string s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t end = s.find_first_of(", \t", pos);
    const std::string item = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? s.size() : end + 1;
    const size_t colon = item.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 4 || item.size() - colon - 1 == 0 ||
        item.size() - colon - 1 > 4)
      continue;
    char* e1 = nullptr;
    char* e2 = nullptr;
    const std::string v = item.substr(0, colon), p = item.substr(colon + 1);
    const unsigned long vendor = std::strtoul(v.c_str(), &e1, 16);
    const unsigned long product = std::strtoul(p.c_str(), &e2, 16);
    if (*e1 != '\0' || *e2 != '\0' || v.find_first_of("+-") != std::string::npos ||
        p.find_first_of("+-") != std::string::npos)
      continue;
    ids.push_back({static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)});
  }
  return ids;
}

}  // namespace plat::hw

#endif
