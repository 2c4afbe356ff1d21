// Device discovery: the available-scanner list, the support check, the USB walk
// and the registration-file reader.
#ifndef TAMRIX_BACKEND_ENUMDEV_H
#define TAMRIX_BACKEND_ENUMDEV_H

#include <cstdint>
#include <libusb.h>

#include "modelenum.h"

// The maker's USB vendor id: the only vendor whose devices are examined.
#define SCANNER_USB_VENDOR_ID 0x3b5e

#define AVAILABLE_SCANNER_MAX 16

enum { SCANNER_TYPE_USB = 0, SCANNER_TYPE_NET = 1 };

struct AvailableScanner {
    char name[64];
    char model[64];
    char vendor[64];
    char registored_name[64];
    char usb_model[64];
    unsigned char location[32];
    int type;
};

// USB form of AvailableScanner.location.
struct UsbLocation {
    uint16_t vendor_id;
    uint16_t product_id;
    int32_t bus;
    int32_t port;
    int32_t bus_again;
    int32_t port_again;
    uint8_t zero[12];
};
static_assert(sizeof(UsbLocation) == 32, "UsbLocation size");

struct AvailableScannerList {
    int count;
    AvailableScanner scanners[AVAILABLE_SCANNER_MAX];
};
extern AvailableScannerList available_scanner_list;

// support check results
enum { SUPPORT_NONE = 0, SUPPORT_LISTED = 1, SUPPORT_WILDCARD = 2, SUPPORT_PID_MISMATCH = 3 };

void initialize_available_scanners(void);
// Appends a record (texts cut to 63 characters, `usb_model` may be null, `location` points
// to 32 bytes). Returns the new count, 0 when the list holds `limit` records (never more
// than AVAILABLE_SCANNER_MAX), -1 for a network address that is already listed.
int add_available_scanner_to_list(const char *name, const char *model, const char *vendor,
                                  const char *usb_model, int type, const void *location, int limit);
int enum_my_net_scanner(sd_list *list, int other);
int get_available_scanner_num(void);
// Record i, or null when i is not below the count.
AvailableScanner *select_available_scanner(int i);
// 0, or -1 (field unchanged) for a name of 64 characters or more or an i beyond the count.
int set_registored_scanner_name(int i, const char *name);
// Record i's SANE device name, or null when i is not below the count.
const char *get_registored_scanner_name(int i);

int is_supported_scanner(const char *name, sd_list *list, unsigned long product_id);
int get_name_by_pid(sd_list *list, int product_id, char *out, int out_size);
void remove_double_quotation(char *text);
void remove_vendor_name_and_postfix(char *name);
int enum_my_usb_scanner(sd_list *list, int other, libusb_device **devices, ssize_t count);
// One device of the maker: its descriptor, the manufacturer text as libusb read it into
// `text` (`text_size` bytes; `n` characters, or n < 0 when it could not be read) and its bus and
// port. 1 when it was added to the available-scanner list.
int add_usb_scanner_entry(sd_list *list, int other, const struct libusb_device_descriptor *desc,
                          unsigned char *text, size_t text_size, int n, int bus, int port);

int enum_my_net_scanner_from_ini(sd_list *list, int other);
// One piece of a registration file line (at most 276 characters, as the file reader takes
// them): 1 when it named a supported scanner that was added to the available-scanner list.
int parse_registration_line(const char *piece, sd_list *list, int other);
int enum_my_net_scanner_from_mdns(int max, sd_list *list, int other);

#endif
