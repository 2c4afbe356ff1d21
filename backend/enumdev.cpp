// enumdev: the available-scanner list, the support check with its name helpers, and the
// reader of the network registration file.
#include "enumdev.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "ini.h"
#include "paths.h"
#include "registration_line.h"
#include "scramble.h"
#include "writelog.h"

static const char *const kModule = "enumdev";

AvailableScannerList available_scanner_list;

namespace {

// Longest piece of a registration file line read at once.
constexpr int kNetLineMax = 276;
// A registration line field: 127 characters and terminator.
constexpr int kNetFieldSize = 128;
constexpr int kLocationSize = sizeof(AvailableScanner::location);

void copy_text(char (&dst)[64], const char *src) {
    std::snprintf(dst, sizeof(dst), "%s", src != nullptr ? src : "");
}

} // namespace

// ---------------------------------------------------------------------------------------
// The available-scanner list

int add_available_scanner_to_list(const char *name, const char *model, const char *vendor,
                                  const char *usb_model, int type, const void *location, int limit) {
    AvailableScannerList &l = available_scanner_list;
    unsigned char loc[kLocationSize] = {};
    if (location != nullptr)
        std::memcpy(loc, location, sizeof(loc));

    if (type == SCANNER_TYPE_NET) {
        for (int i = 0; i < l.count && i < AVAILABLE_SCANNER_MAX; ++i) {
            const AvailableScanner &s = l.scanners[i];
            if (s.type == SCANNER_TYPE_NET &&
                std::strncmp(reinterpret_cast<const char *>(s.location), reinterpret_cast<const char *>(loc),
                             sizeof(loc)) == 0)
                return -1;
        }
    }
    if (limit > AVAILABLE_SCANNER_MAX)
        limit = AVAILABLE_SCANNER_MAX;
    if (l.count >= limit)
        return 0;

    AvailableScanner &s = l.scanners[l.count];
    std::memset(&s, 0, sizeof(s));
    copy_text(s.name, name);
    copy_text(s.model, model);
    copy_text(s.vendor, vendor);
    copy_text(s.usb_model, usb_model);
    std::memcpy(s.location, loc, sizeof(loc));
    s.type = type;
    return ++l.count;
}

int get_available_scanner_num(void) {
    return available_scanner_list.count;
}

AvailableScanner *select_available_scanner(int i) {
    if (i < 0 || i >= available_scanner_list.count)
        return nullptr;
    return &available_scanner_list.scanners[i];
}

int set_registored_scanner_name(int i, const char *name) {
    AvailableScanner *s = select_available_scanner(i);
    if (s == nullptr || name == nullptr)
        return -1;
    if (std::strlen(name) >= sizeof(s->registored_name))
        return -1;
    std::snprintf(s->registored_name, sizeof(s->registored_name), "%s", name);
    return 0;
}

const char *get_registored_scanner_name(int i) {
    AvailableScanner *s = select_available_scanner(i);
    return s != nullptr ? s->registored_name : nullptr;
}

int enum_my_net_scanner(sd_list *list, int other) {
    int n = enum_my_net_scanner_from_ini(list, other);
    if (n < 0)
        n = 0;
    int m = enum_my_net_scanner_from_mdns(8, list, other);
    return m > 0 ? n + m : n;
}

void initialize_available_scanners(void) {
    const int other = get_inifile_int("Other", 0);
    std::memset(&available_scanner_list, 0, sizeof(available_scanner_list));

    libusb_context *ctx = nullptr;
    libusb_device **devices = nullptr;
    ssize_t count = 0;
    if (libusb_init(&ctx) == 0) {
        libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        count = libusb_get_device_list(ctx, &devices);
        if (count < 0) {
            count = 0;
            devices = nullptr;
        }
    } else {
        ctx = nullptr;
    }

    sd_list *list = init_support_devices_list();
    if (list != nullptr) {
        scan_model_directory(&list);
        enum_my_usb_scanner(list, other, devices, count);
        enum_my_net_scanner(list, other);
        delete_support_devices_list(list);
    }

    // Nothing keeps a device after the walk (locations are copied), so the list's
    // references go with it.
    if (devices != nullptr)
        libusb_free_device_list(devices, 1);
    if (ctx != nullptr)
        libusb_exit(ctx);
}

// ---------------------------------------------------------------------------------------
// The support check

int is_supported_scanner(const char *name, sd_list *list, unsigned long product_id) {
    if (name == nullptr || list == nullptr)
        return SUPPORT_NONE;
    check_support_devices_list(list);

    const char *shortened = name;
    if (strncasecmp(name, "tamrix ", 7) == 0)
        shortened = name + 7;

    bool wildcard = false;
    for (int i = 0; i < list->count; ++i) {
        const sd_element &e = list->elements[i];
        if (std::strcmp(e.model_name, "*") == 0)
            wildcard = true;
        if (strcmp_ns(e.model_name, shortened) != 0)
            continue;
        if (product_id == static_cast<unsigned long>(-1))
            return SUPPORT_LISTED;
        if (product_id > 0xffff)
            return SUPPORT_PID_MISMATCH;
        if (product_id == e.product_id)
            return SUPPORT_LISTED;
        return SUPPORT_PID_MISMATCH;
    }
    if (wildcard && is_in_blacklist(name) == 0)
        return SUPPORT_WILDCARD;
    return SUPPORT_NONE;
}

int get_name_by_pid(sd_list *list, int product_id, char *out, int out_size) {
    if (list == nullptr || out == nullptr || out_size <= 0)
        return 0;
    for (int i = 0; i < list->count; ++i) {
        const sd_element &e = list->elements[i];
        if (e.product_id == product_id) {
            std::snprintf(out, static_cast<size_t>(out_size), "%.*s", static_cast<int>(sizeof(e.model_name)),
                          e.model_name);
            return 1;
        }
    }
    return 0;
}

void remove_double_quotation(char *text) {
    if (text == nullptr || text[0] != '"')
        return;
    std::memmove(text, text + 1, std::strlen(text));
    char *close = std::strchr(text, '"');
    if (close != nullptr)
        *close = '\0';
}

void remove_vendor_name_and_postfix(char *name) {
    if (name == nullptr)
        return;
    if (strncasecmp(name, "TAMRIX ", 7) == 0)
        std::memmove(name, name + 7, std::strlen(name + 7) + 1);
    if (strncasecmp(name, "Tamrix_", 7) == 0)
        std::memmove(name, name + 7, std::strlen(name + 7) + 1);
    char *cut = strcasestr(name, " series");
    if (cut != nullptr)
        *cut = '\0';
    cut = strcasestr(name, "_series");
    if (cut != nullptr)
        *cut = '\0';
}

// ---------------------------------------------------------------------------------------
// The network registration file

int parse_registration_line(const char *piece, sd_list *list, int other) {
    if (piece == nullptr)
        return 0;
    char line[kNetLineMax + kWidenedCommasExtra + 1];
    widen_registration_commas(piece, line, sizeof(line));
    // Of the registrations, the backend takes only the scanners (DEVICE= lines).
    if (is_registration_skip_line(line) || std::strncmp(line, "DEVICE=", 7) != 0)
        return 0;

    char name[kNetFieldSize] = {};
    char model[kNetFieldSize] = {};
    char ids[kNetFieldSize] = {};
    char address[kNetFieldSize] = {};
    if (std::strstr(line, "IP-ADDRESS=") != nullptr) {
        std::sscanf(line,
                    "DEVICE=%127s , \"%127[a-zA-Z 0-9*()_#%$+-<>?]\" , %127s , "
                    "IP-ADDRESS=%127s ",
                    name, model, ids, address);
    } else if (std::strstr(line, "NODENAME=") != nullptr) {
        std::sscanf(line,
                    "DEVICE=%127s , \"%127[a-zA-Z 0-9*()_#%$+-<>?]\" , %127s , "
                    "NODENAME=%127s ",
                    name, model, ids, address);
    }
    // No address or node name holds a comma: on a line written with bare commas the
    // address ends at the comma before "FLAG=", as it ends at the blank on the tool's.
    char *comma = std::strchr(address, ',');
    if (comma != nullptr)
        *comma = '\0';
    address[kLocationSize - 1] = '\0'; // an address holds at most 31 characters

    if (name[0] == '\0')
        return 0;
    remove_double_quotation(name);
    remove_double_quotation(model);
    remove_double_quotation(address);

    char shown_model[kNetFieldSize + 1];
    switch (is_supported_scanner(model, list, static_cast<unsigned long>(-1))) {
    case SUPPORT_LISTED:
        std::snprintf(shown_model, sizeof(shown_model), "%s", model);
        break;
    case SUPPORT_WILDCARD:
        if (other != 1)
            return 0;
        std::snprintf(shown_model, sizeof(shown_model), "*%s", model);
        break;
    default:
        return 0;
    }

    unsigned char location[kLocationSize] = {};
    std::memcpy(location, address, std::strlen(address));
    return add_available_scanner_to_list(name, shown_model, "Tamrix", nullptr, SCANNER_TYPE_NET, location,
                                         AVAILABLE_SCANNER_MAX) > 0
               ? 1
               : 0;
}

int enum_my_net_scanner_from_ini(sd_list *list, int other) {
    FILE *fp = std::fopen(TAMRIX_BACKEND_NETDEVICE_FILE, "r");
    if (fp == nullptr) {
        writelog(kModule, __LINE__, 3, "oops:inifile(%s) error:", TAMRIX_BACKEND_NETDEVICE_FILE);
        return -1;
    }

    int added = 0;
    char piece[kNetLineMax + 1];
    while (std::fgets(piece, sizeof(piece), fp) != nullptr)
        added += parse_registration_line(piece, list, other);
    std::fclose(fp);
    return added;
}
