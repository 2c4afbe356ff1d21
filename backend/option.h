// The seventeen SANE options: descriptors, values, scan area and parameters.
#ifndef TAMRIX_BACKEND_OPTION_H
#define TAMRIX_BACKEND_OPTION_H

#include <cstdint>
#include <sane/sane.h>

#include "device.h"
#include "scan_param.h"

enum {
    optCount = 0,
    optGroupMode,
    optMode,
    optResolution,
    optScanSrc,
    optBrightness,
    optContrast,
    optMultiFeedDetect,
    optSizeDetect,
    optSkewAdjust,
    optBlankRemoval,
    optBlankRemovalLvl,
    optGroupGeometry,
    optTLX,
    optTLY,
    optBRX,
    optBRY
};

struct BlankRemovalSetting {
    uint8_t remove;
    int32_t level;
};

// descriptors and lookups
SANE_Status InitOptions(My_Scanner *handle);
void clearOptions(My_Scanner *handle);
SANE_String_Const *get_option_menu(My_Scanner *handle, const DevCapEntry *entries, int count);
SANE_Word *get_option_menu_reso(My_Scanner *handle, const DevCapResolution *entries, int count);
SANE_Status get_id_from_label(const DevCapEntry *entries, const char *label, int count, int *id);
int get_scanmode_id(My_Scanner *handle, const char *label);
int get_scansrc_id(My_Scanner *handle, const char *label);
int get_reso_id(My_Scanner *handle, int dpi);
int get_reso_from_id(My_Scanner *handle, int id);
int get_colortype_from_scanmode(int mode_id);
const char *debug_option_string(int index);
int SetupScanMode(My_Scanner *handle, int mode_id);

// values, area and parameters
SANE_Status my_control_get_option(My_Scanner *h, int index, void *value);
SANE_Status my_control_set_option(My_Scanner *h, int index, void *value, SANE_Int *info);
int SetupInternalParameters(My_Scanner *h);
int my_get_actual_scanarea(My_Scanner *h);
SANE_Status my_sane_get_parameters(My_Scanner *h, SANE_Parameters *p);
// The SANE parameters of a page of `pixels_per_line` by `lines` in the given mode.
void sane_parameters_of(int mode_id, SANE_Int pixels_per_line, SANE_Int lines, SANE_Parameters *p);

// accessors for the scan job
int get_current_skewAdjust_setting(My_Scanner *h);
int get_current_sizeDetect_setting(My_Scanner *h);
int get_current_multiFeedDetect_setting(My_Scanner *h);
int get_current_autocrop_setting(My_Scanner *h);
BlankRemovalSetting get_current_blankremoval_setting(My_Scanner *h);
int32_t get_current_brightness_level(My_Scanner *h);
int32_t get_current_contrast_level(My_Scanner *h);
int32_t get_selected_duplex_type(My_Scanner *h);
int32_t get_selected_papersource(My_Scanner *h);
int32_t get_selected_paper_align_type(My_Scanner *h);
// The option values as the job reads them (after SetupInternalParameters).
ScanSettings current_scan_settings(My_Scanner *h);

// What a job start reads besides the options for the push-scan decision: the running
// program's path and the settings file's SKEYAPP and SKEYDSENABLE.
struct PushScanInputs {
    char callerapp[256];
    char skeyapp[256];
    int dsenable;
};
void read_push_scan_inputs(PushScanInputs *in);
// For a push scan, the device's push settings (GetPushScanParameter); nothing is asked otherwise.
PushScan ask_push_scan(bool push);

#endif
