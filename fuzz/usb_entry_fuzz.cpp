// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// One USB device of the maker turned into an available-scanner entry: the descriptor, the
// manufacturer text as libusb gave it, bus and port.
#include <cstring>
#include <string>

#include "enumdev_fuzz_hooks.h"
#include "fuzz_util.h"

namespace {

// Cuts each input into a flag byte, words for product id, bus, port and text length, and the rest
// as manufacturer text, then passes them to add_usb_scanner_entry. Both model lists are built on
// first use and kept for later inputs, while the global scanner list is zeroed before each call.
// The return value must then match the list's count, and an added entry must give back the same
// product id, bus and port.
sd_list *model_list(bool wildcard) {
    auto make = [](bool with_wildcard) {
        sd_list *l = init_support_devices_list();
        char a[] = "0x0101,$FL,1,\"DS-100\",1,1";
        char b[] = "0x0202,$FL,1,\"DS-200 Long Model Name For The Entry Test\",1,1";
        char c[] = "0x0303,$FL,1,\"*\",1,1";
        l = add_element(l, a);
        l = add_element(l, b);
        if (with_wildcard)
            l = add_element(l, c);
        return l;
    };
    static sd_list *plain = make(false);
    static sd_list *wild = make(true);
    return wildcard ? wild : plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    struct libusb_device_descriptor desc;
    std::memset(&desc, 0, sizeof desc);
    desc.idVendor = SCANNER_USB_VENDOR_ID;
    const uint8_t flags = in.byte();
    desc.idProduct = static_cast<uint16_t>(in.word());
    const int bus = in.word();
    const int port = in.word();
    int n = in.word();
    // Brings a non-negative length into 0 to 1099, so lengths just inside and just past the 1024
    // bytes of text both occur.
    if (flags & 4)
        n = n % 1100;
    unsigned char text[1024];
    // With this filler a short input has no null byte after it that could pass for a terminator.
    std::memset(text, 'T', sizeof text);
    const std::string given = in.rest();
    std::memcpy(text, given.data(), given.size() < sizeof text ? given.size() : sizeof text);

    std::memset(&available_scanner_list, 0, sizeof available_scanner_list);
    // Flags of 5 pick the list with the wildcard, pass 0 as the second argument and have reduced n
    // above.
    const int added = add_usb_scanner_entry(model_list(flags & 1), (flags >> 1) & 1, &desc, text, sizeof text,
                                            n, bus, port);
    FUZZ_CHECK(added == get_available_scanner_num(), "");
    if (added == 1) {
        const AvailableScanner *s = select_available_scanner(0);
        FUZZ_CHECK(s->type == SCANNER_TYPE_USB, "");
        FUZZ_CHECK(std::strlen(s->vendor) < sizeof s->vendor, "");
        UsbLocation loc;
        std::memcpy(&loc, s->location, sizeof loc);
        FUZZ_CHECK(loc.product_id == desc.idProduct && loc.bus == bus && loc.port == port, "");
    }
    return 0;
}
