// enumdev (USB walk): the maker's USB devices that libusb reports, named from the
// supported-model list and added to the available-scanner list when supported.
#include <cstdio>
#include <cstring>

#include "enumdev.h"
#include "writelog.h"

static const char kModule[] = "enumdev";

// Manufacturer text of a device whose string descriptor cannot be read.
static const char kDefaultManufacturer[] = "tamrix";

int add_usb_scanner_entry(sd_list *list, int other, const struct libusb_device_descriptor *desc,
                          unsigned char *text, size_t text_size, int n, int bus, int port) {
    char vendor[64];
    if (n >= 0 && text != nullptr && text_size > 0) {
        if (static_cast<size_t>(n) >= text_size)
            n = static_cast<int>(text_size - 1);
        text[n] = '\0';
        snprintf(vendor, sizeof vendor, "%.63s", reinterpret_cast<const char *>(text));
    } else {
        snprintf(vendor, sizeof vendor, "%s", kDefaultManufacturer);
    }

    char name[64] = "";
    if (!get_name_by_pid(list, desc->idProduct, name, sizeof name))
        name[0] = '\0';
    name[sizeof name - 1] = '\0';
    char model[64];
    char usb_model[64];
    snprintf(model, sizeof model, "%s", name);
    snprintf(usb_model, sizeof usb_model, "%s", name);

    UsbLocation location;
    memset(&location, 0, sizeof location);
    location.vendor_id = desc->idVendor;
    location.product_id = desc->idProduct;
    location.bus = bus;
    location.port = port;
    location.bus_again = location.bus;
    location.port_again = location.port;

    switch (is_supported_scanner(name, list, desc->idProduct)) {
    case SUPPORT_LISTED:
        break;
    case SUPPORT_WILDCARD:
        if (other == 1) {
            snprintf(model, sizeof model, "*%s", name);
        } else {
            name[0] = model[0] = usb_model[0] = '\0';
        }
        break;
    default: // SUPPORT_NONE, SUPPORT_PID_MISMATCH
        name[0] = model[0] = usb_model[0] = '\0';
        break;
    }

    if (model[0] == '\0')
        return 0;
    return add_available_scanner_to_list(name, model, vendor, usb_model, SCANNER_TYPE_USB, &location,
                                         AVAILABLE_SCANNER_MAX) > 0
               ? 1
               : 0;
}

int enum_my_usb_scanner(sd_list *list, int other, libusb_device **devices, ssize_t count) {
    if (count <= 0 || !devices)
        return -1;

    for (ssize_t i = 0; i < count && devices[i]; ++i) {
        libusb_device *dev = devices[i];
        struct libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        if (desc.idVendor != SCANNER_USB_VENDOR_ID)
            continue;

        libusb_device_handle *handle = nullptr;
        int rc = libusb_open(dev, &handle);
        if (rc < 0 || !handle) {
            writelog(kModule, __LINE__, 3, "libusb_open error %d\n", rc);
            continue;
        }

        // Only a check that the device answers with its configuration.
        struct libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(dev, 0, &config) != 0) {
            libusb_close(handle);
            error_detect(kModule, __LINE__);
            return -1;
        }
        libusb_free_config_descriptor(config);

        unsigned char text[1024];
        int n = libusb_get_string_descriptor_ascii(handle, desc.iManufacturer, text, sizeof text);
        add_usb_scanner_entry(list, other, &desc, text, sizeof text, n, libusb_get_bus_number(dev),
                              libusb_get_port_number(dev));
        libusb_close(handle);
    }
    return 0;
}
