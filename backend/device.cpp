// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// device: the backend-wide device list, opening a scanner and reading its capabilities.
#include "device.h"

#include <cstdio>
#include <cstring>

#include "bugchk.h"
#include "enumdev.h"
#include "ini.h"
#include "sdk_owner.h"
#include "wqsdkwrapper.h"
#include "writelog.h"

// Keeps the list of scanners shown to the front end, opens one of them by name and turns the SDK's
// capability record into the driver's own. initializeTDevice fills devBase and registers a name
// for each scanner index; open_my_scanner_function searches those registered names, so the
// initialisation has to come first. my_get_devices publishes the same records as a null-terminated
// array. Opening selects the scanner in the SDK, checks the connection and then reads the
// capabilities, which devcap_from_v1 lays over a copy of TEMPLATE_DEVCAP.
static const char kModule[] = "device";

#define LOG(...) writelog(kModule, __LINE__, 3, __VA_ARGS__)
#define DETECT() error_detect(kModule, __LINE__)

// Longest SANE device name we hand out (the list's name fields hold 63 characters).
constexpr int kDeviceNameMax = 63;

TDeviceBase devBase = {nullptr, 0};
// The array is allocated here, but its elements point into the TDevice records of devBase, so they
// are valid only as long as those records live.
const SANE_Device **devlist = nullptr;

// ---------------------------------------------------------------------------------------
// The capability template: menu texts and internal ids; the SDK's answer switches entries on.
// ---------------------------------------------------------------------------------------
namespace {

constexpr int kResolutionDpi[11] = {100, 150, 200, 300, 400, 600, 800, 1200, 2400, 4800, 9600};
// Paired with kResolutionDpi by position. The ids have gaps, so an id is not an index: 200 dpi is
// at index 2 and has id 3, 300 dpi is at index 3 and has id 5.
constexpr int kResolutionId[11] = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12};
// Label k goes to features[k], so this order has to agree with the FEATURE_ indices used in
// devcap_features_from_v1.
constexpr const char *kFeatureLabel[4] = {"Paper size detection", "  Skew adjust", "Multi feed detect",
                                          "  Blank page removal"};

// A hand-written loop, because the C string functions cannot run in a constant expression. It
// copies at most N - 1 characters and writes no terminator itself: the destination must already be
// zeroed, as the value-initialised record in make_template_devcap is.
template <size_t N> constexpr void copy_label(char (&to)[N], const char *from) {
    for (size_t i = 0; i + 1 < N && from[i] != '\0'; ++i)
        to[i] = from[i];
}

constexpr DevCap make_template_devcap() {
    DevCap cap{};
    for (int i = 0; i < 11; ++i)
        cap.resolutions[i] = {kResolutionDpi[i], 0, kResolutionId[i]};
    for (int i = 0; i < kScanSourceCount; ++i) {
        copy_label(cap.sources[i].label, kScanSources[i].label);
        cap.sources[i].id = kScanSources[i].id;
    }
    for (int i = 0; i < kMenuModeCount; ++i) {
        copy_label(cap.modes[i].label, kScanModes[i].label);
        cap.modes[i].id = kScanModes[i].id;
    }
    for (int i = 0; i < 4; ++i)
        copy_label(cap.features[i].label, kFeatureLabel[i]);
    // Starts out set; devcap_features_from_v1 clears it for a device that lists no automatic paper
    // size.
    cap.sizeDetectLink = 1;
    return cap;
}

} // namespace

const DevCap TEMPLATE_DEVCAP = make_template_devcap();

// ---------------------------------------------------------------------------------------
// Device list
// ---------------------------------------------------------------------------------------

static void free_tdevice_record(TDevice *dev) {
    if (dev == nullptr)
        return;
    // Each text is tested because make_tdevice also passes records whose copies partly failed, and
    // with checking switched on bugchk_free aborts the process on a null pointer.
    if (dev->sane.name)
        bugchk_free(const_cast<char *>(dev->sane.name), __LINE__, kModule);
    if (dev->sane.vendor)
        bugchk_free(const_cast<char *>(dev->sane.vendor), __LINE__, kModule);
    if (dev->sane.model)
        bugchk_free(const_cast<char *>(dev->sane.model), __LINE__, kModule);
    if (dev->sane.type)
        bugchk_free(const_cast<char *>(dev->sane.type), __LINE__, kModule);
    bugchk_free(dev, __LINE__, kModule);
}

// A TDevice holding copies of the four texts, or null when memory ran out.
static TDevice *make_tdevice(const char *name, const char *vendor, const char *model, const char *type) {
    // A null result can come back only at checking level 0; at the other levels the allocator ends
    // the process when memory runs out. The zeroed block is what lets free_tdevice_record tell
    // missing texts from present ones.
    TDevice *dev = static_cast<TDevice *>(bugchk_calloc(1, sizeof(TDevice), __LINE__, kModule));
    if (dev == nullptr)
        return nullptr;
    dev->next = nullptr;
    dev->sane.name = bugchk_strdup(name, __LINE__, kModule);
    dev->sane.vendor = bugchk_strdup(vendor, __LINE__, kModule);
    dev->sane.model = bugchk_strdup(model, __LINE__, kModule);
    dev->sane.type = bugchk_strdup(type, __LINE__, kModule);
    // All four texts or no record at all. A null argument ends here too, since bugchk_strdup
    // returns null for null.
    if (!dev->sane.name || !dev->sane.vendor || !dev->sane.model || !dev->sane.type) {
        free_tdevice_record(dev);
        return nullptr;
    }
    return dev;
}

// Frees every TDevice of the list and leaves it empty.
static void free_device_list(void) {
    while (devBase.first) {
        // The successor is read before the record holding it is freed.
        TDevice *next = devBase.first->next;
        free_tdevice_record(devBase.first);
        devBase.first = next;
    }
    devBase.count = 0;
}

// The device name and texts of listed scanner `index` (its record `rec`, the `counter`-th
// of its kind): as "name_type" in the settings file asks (0, the default, 1 or 2).
struct ListedNames {
    // The name is held in the struct itself, while the two texts below are borrowed from the
    // scanner record or from literals. They must be copied, as make_tdevice does, before that
    // record changes.
    char name[kDeviceNameMax + 1];
    const char *model_text;
    const char *type_text;
};
// Forms the name by which a scanner is later opened. For a USB scanner on bus 3 with place "7",
// name_type 1 gives "bus3:7" and the default gives "bus3;dev7"; name_type 2 gives "usb00:" and the
// record's name for the first USB scanner. Network scanners have no bus or port, so their running
// number stands in: the first is "net1:0", "net1;dev0" or "net00:" and its name.
static void name_listed_scanner(int name_type, int index, const AvailableScanner *rec, int counter,
                                ListedNames *out) {
    char full[192]; // formed in full, then cut to the longest device name
    const bool usb = rec->type == SCANNER_TYPE_USB;
    UsbLocation loc = usb_location(*rec);
    char place[32]; // the port number, or the port path when another scanner has the number
    usb_name_place(index, place, sizeof(place));

    if (name_type == 1) {
        if (usb)
            snprintf(full, sizeof(full), "bus%d:%s", loc.bus, place);
        else
            snprintf(full, sizeof(full), "net1:%d", counter);
        out->model_text = rec->model;
        out->type_text = usb ? "USB scanner" : "NET scanner";
    } else if (name_type == 2) {
        // The prefix takes 6 characters, so a 63-character record name makes 69 in all and loses
        // its last 6 in the cut below.
        if (usb)
            snprintf(full, sizeof(full), "usb%02d:%.63s", counter, rec->name);
        else
            snprintf(full, sizeof(full), "net%02d:%.63s", counter, rec->name);
        out->model_text = rec->model;
        out->type_text = usb ? "USB scanner" : "NET scanner";
    } else {
        if (usb)
            snprintf(full, sizeof(full), "bus%d;dev%s", loc.bus, place);
        else
            snprintf(full, sizeof(full), "net1;dev%d", counter);
        // This form shows the record's name as the model; a network scanner's model text moves to
        // the type field instead.
        out->model_text = rec->name;
        out->type_text = usb ? "USB scanner" : rec->model;
    }
    const size_t len = strnlen(full, kDeviceNameMax);
    memcpy(out->name, full, len);
    out->name[len] = '\0';
}

// Rebuilds the device list from a fresh enumeration and starts the SDK. Returns 0, or -1 when the
// SDK does not start; the list built by then stays in devBase until freeTDevice or the next
// initialisation.
int initializeTDevice(void) {
    LOG("InitializeTDevice");

    int name_type = get_inifile_int("name_type", 0);

    initialize_available_scanners();

    // Drop whatever an earlier initialisation left behind.
    free_device_list();

    // Points at the link to be filled next: devBase.first, null after the clearing above, then the
    // next field of the last record. Appending needs no walk and keeps the order of enumeration.
    TDevice **tail = &devBase.first;
    int usb_counter = 0;
    int net_counter = 0;
    int n = get_available_scanner_num();
    for (int i = 0; i < n; i++) {
        AvailableScanner *rec = select_available_scanner(i);
        if (rec == nullptr)
            continue;

        const bool usb = rec->type == SCANNER_TYPE_USB;
        ListedNames names;
        // USB and network scanners are counted separately, so the order USB, network, USB gives
        // the numbers 0, 0, 1. A number is used up even if the record cannot be made afterwards.
        name_listed_scanner(name_type, i, rec, usb ? usb_counter++ : net_counter++, &names);
        const char *name = names.name;

        // Registered under the enumeration index i, not the position in devBase: the two differ
        // once a scanner has been skipped. open_my_scanner_function relies on this index to select
        // the scanner.
        set_registored_scanner_name(i, name);

        TDevice *dev = make_tdevice(name, rec->vendor, names.model_text, names.type_text);
        // Lack of memory costs only this scanner; tail and count are untouched, so the list stays
        // consistent and the loop goes on.
        if (dev == nullptr) {
            DETECT();
            continue;
        }
        *tail = dev;
        tail = &dev->next;
        devBase.count++;
    }

    sdk_owner_reset(); // a new SDK instance: nothing selected
    LOG("wqsdkwrapper_Initialize();\n");
    int32_t result = wqsdkwrapper_Initialize(nullptr, 0);
    if (result != 0) {
        LOG("wqsdkwrapper_Initialize() ERROR %x\n", (unsigned)result);
        return -1;
    }
    return 0;
}

// Counterpart of initializeTDevice. The device list is empty afterwards, and the selection record
// is reset because the SDK instance it referred to is gone.
void freeTDevice(void) {
    free_device_list();

    LOG("wqsdkwrapper_UnInitialize();\n");
    wqsdkwrapper_UnInitialize();
    sdk_owner_reset();
}

// Each call frees the array handed out by the one before, so a caller must not keep an old pointer
// across calls. The SANE_Device records are not copied.
SANE_Status my_get_devices(const SANE_Device ***device_list) {
    LOG("<<< my_get_devices start >>> ");

    if (devlist) {
        bugchk_free(devlist, __LINE__, kModule);
        devlist = nullptr; // never leave the freed array reachable
    }
    // One element more than there are devices, for the closing null; an empty list gives an array
    // holding just that null.
    devlist = static_cast<const SANE_Device **>(
        bugchk_calloc(devBase.count + 1, sizeof(SANE_Device *), __LINE__, kModule));
    if (devlist == nullptr) {
        DETECT();
        return SANE_STATUS_NO_MEM;
    }

    int i = 0;
    // The bound on i keeps the writes inside the array, with room for the terminator, even if the
    // chain were longer than devBase.count.
    for (TDevice *dev = devBase.first; dev && i < devBase.count; dev = dev->next)
        devlist[i++] = &dev->sane;
    devlist[i] = nullptr;
    // A null argument is accepted: the array is still rebuilt and only the hand-over is left out.
    if (device_list)
        *device_list = devlist;

    LOG("<<< my_get_devices end >>> ");
    return SANE_STATUS_GOOD;
}

// ---------------------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------------------

SANE_Status open_my_scanner_function(My_Scanner *handle, const char *name) {
    // The name must match a registered one exactly, case included, and the first match wins. The
    // handle must already carry a dev_cap record, or the last step answers SANE_STATUS_NO_MEM.
    if (handle == nullptr || name == nullptr)
        return SANE_STATUS_INVAL;

    int n = get_available_scanner_num();
    int found = -1;
    for (int i = 0; i < n; i++) {
        const char *registered = get_registored_scanner_name(i);
        // The text is logged and inspected below, which a null pointer would not allow.
        if (registered == nullptr)
            registered = "";
        LOG("compare  %s %s\n", name, registered);
        // A scanner without a registered name is never picked, not even by an empty name.
        if (registered[0] != '\0' && strcmp(registered, name) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return SANE_STATUS_INVAL;

    AvailableScanner *rec = select_available_scanner(found);
    if (rec == nullptr)
        return SANE_STATUS_INVAL;
    LOG("current scanner   %s \n", rec->name);

    // The caller holds the SDK's selection (sdk_open_hold) until the handle is made.
    handle->device_index = found;
    // The connection check and the capability query take no scanner argument; they act on the
    // SDK's current selection, so this has to come before both.
    const SANE_Status selected = sdk_select_for_open(found);
    if (selected != SANE_STATUS_GOOD)
        return selected;

    LOG("wqsdkwrapper_CheckConnection();\n");
    int answer = wqsdkwrapper_CheckConnection();
    // Only 1 means connected; zero, negative codes and other positive values are all refused.
    if (answer != 1) {
        DETECT();
        LOG("CheckConnection() [%d] ERROR\n", answer);
        return SANE_STATUS_INVAL;
    }

    return my_get_device_capabilities(handle);
}

// ---------------------------------------------------------------------------------------
// Capabilities
// ---------------------------------------------------------------------------------------

int unitmm(int unit, int value) {
    // Any unit other than 0 is taken as hundredths of a millimetre already and passed through.
    if (unit != 0)
        return value;
    // Thousandths of an inch to hundredths of a millimetre in 32-bit arithmetic; the
    // product wraps like a 32-bit multiplication instead of overflowing.
    int32_t product = static_cast<int32_t>(static_cast<uint32_t>(value) * 254u);
    // The division drops the fraction: 8500 (8.5 inches) gives 2159000 and then 21590, which is
    // 215.9 mm, while 1 gives 254 and then 2. Values above 8454660 no longer fit the product and
    // wrap.
    return product / 100;
}

void debug_print_DevCap_ver1(const DevCapV1 *record) {
    if (record == nullptr)
        return;
    LOG("pDevCapV1->deskew           = %d\n", record->deskew[0]);
    LOG("pDevCapV1->autoCrop         = %d\n", record->autoCrop);
    LOG("pDevCapV1->multifeedDetect  = %d\n", record->multifeedDetect);
    LOG("pDevCapV1->blankRemoval.cap = %d\n", record->blankRemoval.cap);
    LOG("  blankLevel.cap = %d\n", record->blankLevel.cap);
    LOG("  blankLevel.levelDef = %d\n", record->blankLevel.levelDef);
    LOG("  blankLevel.levelMin = %d\n", record->blankLevel.levelMin);
    LOG("  blankLevel.levelmax = %d\n", record->blankLevel.levelmax);
}

// The sources a device offers, from its flags and the feeder's paper alignment.
static void devcap_sources_from_v1(const DevCapV1 &v1, DevCap *cap) {
    for (auto &s : cap->sources)
        s.supported = 0;
    // Alignment 0 means the left edge, 1 means left or centre, and any other value means centre
    // for the one-sided feeder.
    int align = v1.adfPaperAlignment;
    if (v1.sourceFlatbed)
        cap->sources[kSourceFlatbed].supported = 1;
    if (v1.sourceAdf) {
        if (align == 0) {
            cap->sources[kSourceAdfLeft].supported = 1;
        } else if (align == 1) {
            cap->sources[kSourceAdfLeft].supported = 1;
            cap->sources[kSourceAdfCenter].supported = 1;
        } else {
            cap->sources[kSourceAdfCenter].supported = 1;
        }
    }
    // A duplex feeder switches on the one-sided entries as well, even when sourceAdf is not set.
    // Here any alignment but 0 offers both positions, so alignment 2 with both flags set gives all
    // four feeder sources.
    if (v1.sourceAdfDuplex) {
        if (align == 0) {
            cap->sources[kSourceAdfLeft].supported = 1;
            cap->sources[kSourceAdfLeftDuplex].supported = 1;
        } else {
            cap->sources[kSourceAdfLeft].supported = 1;
            cap->sources[kSourceAdfCenter].supported = 1;
            cap->sources[kSourceAdfLeftDuplex].supported = 1;
            cap->sources[kSourceAdfCenterDuplex].supported = 1;
        }
    }
    if (v1.sourceCardSlot) {
        cap->sources[kSourceCard].supported = 1;
        // Two-sided card scanning has no flag of its own here; it follows the duplex flag of the
        // feeder.
        if (v1.sourceAdfDuplex)
            cap->sources[kSourceCardDuplex].supported = 1;
    }
}

// The image functions a device offers (skew adjust, size detection, multi-feed detection,
// blank page removal with its levels).
static void devcap_features_from_v1(const DevCapV1 &v1, DevCap *cap) {
    // Compared with the exact constant rather than tested for non-zero, so an unknown value or a
    // field still holding its fill bytes counts as not supported.
    if (v1.deskew[0] == DEVCAPV1_CAP_SUPPORTED)
        cap->features[FEATURE_SKEW_ADJUST].supported = 1;

    uint32_t codes = v1.paperSizeCount;
    // The count comes from the device's answer and bounds the index below, so it is limited first:
    // a count of 40 would look at the first 27 codes only.
    if (codes > 27)
        codes = 27;
    bool auto_size = false;
    for (uint32_t k = 0; k < codes; k++) {
        // Code 0 stands for automatic size and may be at any position in the list.
        if (v1.paperSizes[k] == 0) {
            auto_size = true;
            break;
        }
    }
    if (auto_size)
        cap->features[FEATURE_SIZE_DETECT].supported = 1;
    else
        cap->sizeDetectLink = 0;

    if (v1.multifeedDetect == DEVCAPV1_CAP_SUPPORTED)
        cap->features[FEATURE_MULTI_FEED].supported = 1;

    if (v1.blankRemoval.cap == DEVCAPV1_CAP_SUPPORTED) {
        cap->features[FEATURE_BLANK_REMOVAL].supported = 1;
        if (v1.blankLevel.cap == DEVCAPV1_CAP_SUPPORTED) {
            cap->blankLevelDef = v1.blankLevel.levelDef;
            cap->blankLevelMin = v1.blankLevel.levelMin;
            cap->blankLevelMax = v1.blankLevel.levelmax;
        } else {
            // -1 in all three marks blank page removal without adjustable levels. When removal
            // itself is missing, the levels keep the template's values.
            cap->blankLevelDef = -1;
            cap->blankLevelMin = -1;
            cap->blankLevelMax = -1;
        }
    }
}

// Converts without touching the SDK or any handle. The template is copied first because it
// overwrites the whole record, which also clears whatever an earlier device had switched on.
void devcap_from_v1(const DevCapV1 &v1, DevCap *cap) {
    *cap = TEMPLATE_DEVCAP;

    // page sizes and margins, in 0.01 mm
    cap->fbMaxWidth = unitmm(v1.pageSizeUnit, v1.fbMaxWidth);
    cap->fbMaxHeight = unitmm(v1.pageSizeUnit, v1.fbMaxHeight);
    cap->adfMaxWidth = unitmm(v1.pageSizeUnit, v1.adfMaxWidth);
    cap->adfMaxHeight = unitmm(v1.pageSizeUnit, v1.adfMaxHeight);
    cap->adfDuplexMaxWidth = unitmm(v1.pageSizeUnit, v1.adfDuplexMaxWidth);
    cap->adfDuplexMaxHeight = unitmm(v1.pageSizeUnit, v1.adfDuplexMaxHeight);
    // Margins have a unit field of their own, which may differ from that of the page sizes.
    cap->marginLeft = unitmm(v1.marginUnit, v1.marginLeft);
    cap->marginRight = unitmm(v1.marginUnit, v1.marginRight);
    cap->marginTop = unitmm(v1.marginUnit, v1.marginTop);
    cap->marginBottom = unitmm(v1.marginUnit, v1.marginBottom);

    // resolutions
    for (int k = 0; k < 11; k++) {
        // Matched by value, so the order of the device's list does not matter. Repeated values do
        // no harm, and a resolution missing from the template is ignored.
        for (auto &r : cap->resolutions) {
            if (r.dpi == v1.resolutions[k]) {
                r.supported = 1;
                break;
            }
        }
    }

    devcap_sources_from_v1(v1, cap);
    devcap_features_from_v1(v1, cap);

    // modes ("24bit Color" itself is never offered)
    for (auto &m : cap->modes)
        m.supported = 0;
    if (v1.colorBlackWhite)
        cap->modes[scan_mode_index(kModeBlackWhite)].supported = 1;
    if (v1.colorErrorDiffusion)
        cap->modes[scan_mode_index(kModeErrorDiffusion)].supported = 1;
    if (v1.colorTrueGray)
        cap->modes[scan_mode_index(kModeTrueGray)].supported = 1;
    // The device's 24-bit colour flag switches on the fast colour mode, the one colour entry
    // offered.
    if (v1.color24)
        cap->modes[scan_mode_index(kModeColorFast)].supported = 1;

    cap->hasDuplex = v1.sourceAdfDuplex;
    cap->hasAdf = v1.sourceAdf;
    cap->deviceCategory = v1.DeviceCategory;
}

// Describes the scanner currently selected in the SDK, not the one in handle->device_index, so the
// caller must have selected it and still hold the selection. The caller's dev_cap is written only
// after both SDK calls succeeded; on failure it keeps its old contents.
SANE_Status my_get_device_capabilities(My_Scanner *handle) {
    LOG("my_get_device_capabilities start \n");

    if (handle == nullptr || handle->dev_cap == nullptr) {
        DETECT();
        LOG("my_get_device_capabilities ERROR devcap==NULL\n");
        return SANE_STATUS_NO_MEM;
    }

    DevInfo info;
    memset(&info, 0, sizeof(info));
    LOG("wqsdkwrapper_GetSelectedDevInfo start\n");
    // Only the return code matters: a failure ends the query early, and the contents of info are
    // not used.
    int32_t result = wqsdkwrapper_GetSelectedDevInfo(&info);
    if (result != 0) {
        DETECT();
        LOG("wqsdkwrapper_GetSelectedDevInfo ERROR %x\n", (unsigned)result);
        return SANE_STATUS_INVAL;
    }

    DevCapV1 v1;
    // Filled with a non-zero pattern so that entries the SDK leaves unwritten do not read as zero;
    // a zero in paperSizes, for example, would pass for automatic size.
    memset(&v1, 0xFE, sizeof(v1));
    LOG("wqsdkwrapper_QueryDeviceCapabilities start\n");
    result = wqsdkwrapper_QueryDeviceCapabilities(1, &v1);
    if (result != 0) {
        DETECT();
        LOG("wqsdkwrapper_QueryDeviceCapabilities ERROR %x\n", (unsigned)result);
        return SANE_STATUS_INVAL;
    }
    debug_print_DevCap_ver1(&v1);

    devcap_from_v1(v1, handle->dev_cap);
    return SANE_STATUS_GOOD;
}
