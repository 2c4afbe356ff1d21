// enumdev (mDNS hand-over): the maker's scanners announced by mDNS, judged by the support
// check and added to the available-scanner list as network scanners.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "avahi.h"
#include "enumdev.h"
#include "ini.h"
#include "writelog.h"

static const char kModule[] = "enumdev";

static const char kServiceType[] = "_scanner._tcp";
static const char kNetVendor[] = "Tamrix";

int enum_my_net_scanner_from_mdns(int max, sd_list *list, int other) {
    if (get_inifile_int("Browse", 0) == 0)
        return -1;

    avahi_device_list *found = get_avahi_device_list(kServiceType);
    writelog(kModule, __LINE__, 3, "  avahi_device_list = %lx \n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(found)));

    int added = 0;
    for (int i = 0; found && i < found->count && added < max; ++i) {
        const avahi_device_entry &entry = found->entries[i];
        char name[32];
        char model[32];
        snprintf(name, sizeof name, "%.31s", entry.name);
        snprintf(model, sizeof model, "%.31s", entry.model);
        remove_vendor_name_and_postfix(model);

        int support = is_supported_scanner(model, list, static_cast<unsigned long>(-1));
        if (support != SUPPORT_LISTED && !(support == SUPPORT_WILDCARD && other != 0))
            continue;

        unsigned char location[32];
        memset(location, 0, sizeof location);
        snprintf(reinterpret_cast<char *>(location), sizeof location, "%.31s", entry.address);
        if (add_available_scanner_to_list(name, model, kNetVendor, nullptr, SCANNER_TYPE_NET, location,
                                          AVAILABLE_SCANNER_MAX) > 0)
            ++added;
    }
    free_avahi_device_list(found);
    return added;
}
