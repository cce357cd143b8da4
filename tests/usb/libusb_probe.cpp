// Lists the USB devices with a given vendor:product pair and opens each, the
// way the USB bridge does: "VVVV:PPPP at BUS-PORT: opened" or the reason.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libusb_probe VVVV:PPPP\n");
    return 2;
  }
  unsigned vendor = 0, product = 0;
  if (std::sscanf(argv[1], "%4x:%4x", &vendor, &product) != 2) return 2;
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) {
    std::printf("libusb cannot start\n");
    return 1;
  }
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  int found = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if (d.idVendor != vendor || d.idProduct != product) continue;
    ++found;
    uint8_t ports[8];
    const int np = libusb_get_port_numbers(list[i], ports, 8);
    std::printf("%04x:%04x at %u-%u: ", vendor, product, libusb_get_bus_number(list[i]),
                np > 0 ? ports[np - 1] : 0);
    libusb_device_handle* h = nullptr;
    const int r = libusb_open(list[i], &h);
    if (r != 0) {
      std::printf("%s\n", libusb_strerror(r));
      continue;
    }
    const int c = libusb_claim_interface(h, 0);
    std::printf("%s\n", c == 0 ? "opened" : libusb_strerror(c));
    if (c == 0) libusb_release_interface(h, 0);
    libusb_close(h);
  }
  std::printf("%d found\n", found);
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return found > 0 ? 0 : 1;
}
