// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Device file reader of the simulated scanner SDK.
#include "sim_config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Blank here means space, tab, carriage return and line feed. Carriage returns matter because
// std::getline leaves them at the end of a line that was written with CRLF.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    // Text that is empty or all blank has no first character to keep. Without this return, substr
    // would be called with npos as its start and throw.
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Accepts text only if all of it, apart from blanks around it, is one number within lo..hi; *out
// is written only on success. With base 0 the prefix picks the base, so "0x10" is 16, "10" is 10
// and "010" is 8.
bool parse_long(const std::string &text, int base, long long lo, long long hi, long long *out) {
    std::string t = trim(text);
    if (t.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(t.c_str(), &end, base);
    // The check on *end rejects trailing text such as "12abc". It also rejects text without
    // digits, because end then stays at the start of t, which is not empty here.
    if (errno != 0 || !end || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool parse_int(const std::string &text, int32_t *out) {
    long long v;
    if (!parse_long(text, 0, INT32_MIN, INT32_MAX, &v))
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// An SDK result code: hexadecimal with 0x, or decimal; any 32-bit pattern.
bool parse_code(const std::string &text, uint32_t *out) {
    long long v;
    // The range joins the signed and unsigned 32-bit ranges, so "-1" and "0xFFFFFFFF" both pass
    // and the cast gives the same code for them.
    if (!parse_long(text, 0, INT32_MIN, UINT32_MAX, &v))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Blank input gives no items, but an empty place between or after commas is kept as an empty item:
// "1,,2" gives "1", "" and "2". The number parsers then fail on that empty item, so a stray comma
// is reported rather than skipped.
std::vector<std::string> split_list(const std::string &value) {
    std::vector<std::string> items;
    std::string t = trim(value);
    if (t.empty())
        return items;
    size_t pos = 0;
    while (true) {
        size_t comma = t.find(',', pos);
        items.push_back(trim(t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return items;
}

// Replaces *out only when the whole list is good. An empty value succeeds with an empty list, so a
// caller that needs at least one number has to check for that itself.
bool parse_int_list(const std::string &value, size_t max_items, std::vector<int32_t> *out,
                    bool allow_ellipsis = false) {
    std::vector<std::string> items = split_list(value);
    std::vector<int32_t> vals;
    for (size_t i = 0; i < items.size(); ++i) {
        // Only the last item may be the ellipsis, and it is not stored: "1, 2, ..." gives 1 and 2.
        // In "1, ..., 3" it reaches parse_int, which fails.
        if (allow_ellipsis && i + 1 == items.size() && items[i] == "...")
            break;
        int32_t v;
        if (!parse_int(items[i], &v))
            return false;
        vals.push_back(v);
    }
    // The limit counts numbers only, so a closing ellipsis does not use up a place.
    if (vals.size() > max_items)
        return false;
    *out = vals;
    return true;
}

// Needs exactly n numbers, and dst must have room for n. Nothing is copied until the count is
// right, so a failed parse leaves the old values whole.
bool parse_fixed(const std::string &value, int32_t *dst, size_t n) {
    std::vector<int32_t> v;
    if (!parse_int_list(value, n, &v) || v.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        dst[i] = v[i];
    return true;
}

bool parse_flag(const std::string &value, int32_t *out) {
    int32_t v;
    if (!parse_int(value, &v) || (v != 0 && v != 1))
        return false;
    *out = v;
    return true;
}

bool parse_nonneg(const std::string &value, int32_t *out) {
    int32_t v;
    if (!parse_int(value, &v) || v < 0)
        return false;
    *out = v;
    return true;
}

// The value states the full set of modes rather than adding to the inherited one: "gray, color"
// also turns bw and errdiff off, and an empty value turns off all four.
bool parse_modes(const std::string &value, SimDevice *d) {
    bool bw = false, ed = false, gray = false, color = false;
    for (const std::string &m : split_list(value)) {
        if (m == "bw")
            bw = true;
        else if (m == "errdiff")
            ed = true;
        else if (m == "gray")
            gray = true;
        else if (m == "color")
            color = true;
        else
            return false;
    }
    // Stored only after every name was recognised, so an unknown name leaves the inherited modes
    // as they were.
    d->mode_bw = bw;
    d->mode_errdiff = ed;
    d->mode_gray = gray;
    d->mode_color = color;
    return true;
}

// A key of one number: which field, and how its value is read.
bool number_key(const std::string &key, const std::string &value, SimDevice *d, bool *ok) {
    // The member pointer lets one static table serve any SimDevice. The parser in each row sets
    // the accepted range: any 32-bit integer, zero and up, or just 0 and 1.
    struct IntKey {
        const char *name;
        int32_t SimDevice::*field;
        bool (*parse)(const std::string &, int32_t *);
    };
    static const IntKey kInts[] = {
        {"select_result", &SimDevice::select_result, parse_int},
        {"getselected_result", &SimDevice::getselected_result, parse_int},
        {"check_connection", &SimDevice::check_connection, parse_int},
        {"query_caps_result", &SimDevice::query_caps_result, parse_int},
        {"device_category", &SimDevice::device_category, parse_int},
        {"flatbed", &SimDevice::flatbed, parse_flag},
        {"adf", &SimDevice::adf, parse_flag},
        {"duplex", &SimDevice::duplex, parse_flag},
        {"card_slot", &SimDevice::card_slot, parse_flag},
        {"adf_alignment", &SimDevice::adf_alignment, parse_int},
        {"page_size_unit", &SimDevice::page_size_unit, parse_int},
        {"margin_unit", &SimDevice::margin_unit, parse_int},
        {"auto_crop", &SimDevice::auto_crop, parse_int},
        {"deskew", &SimDevice::deskew, parse_int},
        {"multifeed", &SimDevice::multifeed, parse_int},
        {"blank_removal", &SimDevice::blank_removal, parse_int},
        {"push_result", &SimDevice::push_result, parse_int},
        {"push_valid", &SimDevice::push_valid, parse_int},
        {"push_duplex", &SimDevice::push_duplex, parse_int},
        {"adf_inserted", &SimDevice::adf_inserted, parse_int},
        {"start_result", &SimDevice::start_result, parse_int},
        {"sheets", &SimDevice::sheets, parse_nonneg},
        {"page_delay_ms", &SimDevice::page_delay_ms, parse_nonneg},
        {"waiting_next_page_ms", &SimDevice::waiting_next_page_ms, parse_nonneg},
        {"waiting_insertion_ms", &SimDevice::waiting_insertion_ms, parse_nonneg},
        {"never_allend", &SimDevice::never_allend, parse_flag},
        {"stall_after", &SimDevice::stall_after, parse_nonneg},
        {"allend_before_pages", &SimDevice::allend_before_pages, parse_flag},
        {"padded_1bit", &SimDevice::padded_1bit, parse_nonneg},
        {"fast_pages", &SimDevice::fast_pages, parse_flag},
        {"error_page_image", &SimDevice::error_page_image, parse_flag},
        {"abort_result", &SimDevice::abort_result, parse_int},
        {"free_delay_page", &SimDevice::free_delay_page, parse_int},
        {"free_delay_ms", &SimDevice::free_delay_ms, parse_nonneg},
    };
    for (const IntKey &k : kInts) {
        // The return value tells whether the key is known, and *ok whether its value was good. A
        // known key with a bad value therefore still returns true, and *ok stays untouched when no
        // row matches.
        if (key == k.name) {
            *ok = k.parse(value, &(d->*k.field));
            return true;
        }
    }
    return false;
}

// A key of a fixed count of numbers (a width and height, four margins, ...).
bool fixed_list_key(const std::string &key, const std::string &value, SimDevice *d, bool *ok) {
    struct FixedKey {
        const char *name;
        int32_t *field;
        size_t n;
    };
    // Not static, unlike the table of single numbers, because the rows hold pointers into the
    // arrays of this particular device. Each n must equal the length of its array, as parse_fixed
    // writes that many elements.
    const FixedKey fixed[] = {
        {"fb_max", d->fb_max, 2},
        {"adf_max", d->adf_max, 2},
        {"adf_duplex_max", d->adf_duplex_max, 2},
        {"margins", d->margins, 4},
        {"blank_level", d->blank_level, 4},
    };
    for (const FixedKey &k : fixed) {
        if (key == k.name) {
            *ok = parse_fixed(value, k.field, k.n);
            return true;
        }
    }
    return false;
}

// Page numbers from 1 on; a last item "..." is allowed.
bool parse_page_numbers(const std::string &value, SimDevice *d) {
    std::vector<int32_t> v;
    if (!parse_int_list(value, 100000, &v, true))
        return false;
    // Checked before the store, so one zero or negative number rejects the whole list and keeps
    // the inherited one. An empty value passes and clears the list.
    for (int32_t n : v)
        if (n <= 0)
            return false;
    d->page_numbers = v;
    return true;
}

bool parse_one_bit_method(const std::string &value, SimDevice *d) {
    const std::string v = trim(value);
    if (v == "threshold")
        d->one_bit_method = 0;
    else if (v == "diffusion")
        d->one_bit_method = 1;
    else
        return false;
    return true;
}

// "PAGE:CODE, ...": a device scope's first such key replaces the inherited errors, a later
// one adds to them.
bool parse_error_on_page(const std::string &value, SimDevice *d) {
    // Collects the whole value first, so a bad item late in the list leaves the device's errors
    // unchanged. If a page is named twice in one value, the later code wins.
    std::map<int32_t, uint32_t> add;
    std::vector<std::string> items = split_list(value);
    if (items.empty())
        return false;
    for (const std::string &item : items) {
        size_t colon = item.find(':');
        int32_t n;
        uint32_t code;
        // Both halves must parse: "2:0x10" gives page 2 and code 16, while "2" or "0:5" rejects
        // the value.
        if (colon == std::string::npos || !parse_int(item.substr(0, colon), &n) || n <= 0 ||
            !parse_code(item.substr(colon + 1), &code))
            return false;
        add[n] = code;
    }
    // With 1:5 inherited, a section's "2:6" clears the map and leaves only 2:6; a following "3:7"
    // finds own_errors set and leaves both 2:6 and 3:7.
    if (!d->own_errors)
        d->error_on_page.clear();
    d->own_errors = true;
    for (const auto &e : add)
        d->error_on_page[e.first] = e.second;
    return true;
}

// Page numbers to skip: as the errors, the first key of a scope replaces the inherited ones.
bool parse_skip_page(const std::string &value, SimDevice *d) {
    std::vector<int32_t> v;
    // An empty value is an error here, unlike for page_numbers, so this key cannot be used to
    // clear inherited skips.
    if (!parse_int_list(value, 100000, &v) || v.empty())
        return false;
    for (int32_t n : v)
        if (n <= 0)
            return false;
    // Runs after all the checks, so a rejected value neither drops the inherited skips nor counts
    // as the scope's first key.
    if (!d->own_skips)
        d->skip_page.clear();
    d->own_skips = true;
    d->skip_page.insert(v.begin(), v.end());
    return true;
}

// One key of a device scope. Returns an empty string on success, else the problem.
std::string apply_key(const std::string &key, const std::string &value, SimDevice *d) {
    struct ListKey {
        const char *name;
        bool (*parse)(const std::string &, SimDevice *);
    };
    // The limits of 11 resolutions and 27 paper sizes are the same as the loop bounds in
    // sim_fill_capabilities; change them together.
    static const ListKey kLists[] = {
        {"resolutions",
         [](const std::string &v, SimDevice *dev) { return parse_int_list(v, 11, &dev->resolutions); }},
        {"paper_sizes",
         [](const std::string &v, SimDevice *dev) { return parse_int_list(v, 27, &dev->paper_sizes); }},
        {"modes", parse_modes},
        {"page_numbers", parse_page_numbers},
        {"one_bit_method", parse_one_bit_method},
        {"error_on_page", parse_error_on_page},
        {"skip_page", parse_skip_page},
    };
    bool ok = false;
    // A lookup that knows the key ends the search even if the value was bad, so the message below
    // blames the value and not the key.
    bool known = number_key(key, value, d, &ok) || fixed_list_key(key, value, d, &ok);
    for (size_t i = 0; !known && i < std::size(kLists); ++i) {
        if (key == kLists[i].name) {
            known = true;
            ok = kLists[i].parse(value, d);
        }
    }
    if (!known)
        return "unknown key '" + key + "'";
    return ok ? std::string() : "bad value '" + value + "' for " + key;
}

// "[device MATCH]" -> a new scope inheriting the defaults.
std::string open_section(const std::string &header, const SimDevice &defaults, SimDevice *out) {
    // The caller passes a trimmed header that starts with '[' and ends with ']', so it has at
    // least two characters and the subtraction cannot wrap.
    std::string inner = trim(header.substr(1, header.size() - 2));
    // The character after "device" must be a blank, so "[devices *]" fails here. A bare "[device]"
    // passes this test, but its empty match is refused at the end of the chain below.
    if (inner.compare(0, 6, "device") != 0 || (inner.size() > 6 && inner[6] != ' ' && inner[6] != '\t'))
        return "bad section '" + header + "' (expected [device MATCH])";
    std::string match = trim(inner.substr(6));
    *out = defaults;
    // The copy brings along the flags of the defaults. They must be cleared, or the section's
    // first error_on_page or skip_page would add to the inherited entries instead of replacing
    // them.
    out->own_errors = false;
    out->own_skips = false;
    out->title = match;
    if (match == "*") {
        out->match = SimDevice::MATCH_ANY;
    } else if (match.compare(0, 4, "net:") == 0 && match.size() > 4) {
        out->match = SimDevice::MATCH_NET;
        out->matchAddress = match.substr(4);
    } else if (match.compare(0, 4, "usb:") == 0) {
        long long pid;
        // Product ids are read as hexadecimal with or without 0x, so "usb:10" means 16. The upper
        // bound keeps the cast to 16 bits from losing anything, and an empty id fails.
        if (!parse_long(match.substr(4), 16, 0, 0xFFFF, &pid))
            return "bad usb product id in '" + header + "'";
        out->match = SimDevice::MATCH_USB;
        out->matchProductId = static_cast<uint16_t>(pid);
    } else {
        return "bad device match '" + match + "' (expected net:ADDRESS, usb:PID or *)";
    }
    return std::string();
}

} // namespace

bool sim_load_device_file(const std::string &path, SimConfig *config, std::vector<std::string> *errors) {
    std::ifstream in(path);
    if (!in) {
        errors->push_back(path + ": cannot read the device file");
        return false;
    }
    return sim_read_device_stream(in, path, config, errors);
}

// Reads to the end even after a problem, so one run reports every bad line. Keys before the first
// header change the defaults; later ones change the section most recently opened.
bool sim_read_device_stream(std::istream &in, const std::string &path, SimConfig *config,
                            std::vector<std::string> *errors) {
    // Everything is built in a local copy, so the caller's configuration stays as it was when any
    // line is bad.
    SimConfig cfg;
    SimDevice *scope = &cfg.defaults;
    // The caller's list may already hold messages, so success is judged by whether it grew, not by
    // whether it is empty.
    size_t before = errors->size();
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so that messages give the real
        // position in the file.
        ++lineno;
        const std::string where = path + ":" + std::to_string(lineno) + ": ";
        // '#' begins a comment, at the start of a line or after a value.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::string t = trim(line);
        if (t.empty())
            continue;
        if (t.front() == '[') {
            if (t.back() != ']') {
                errors->push_back(std::string(where).append("bad section '").append(t).append("'"));
                continue;
            }
            cfg.sections.emplace_back();
            // The defaults are copied at this moment. No header leads back to them, so a setting
            // meant for all sections has to stand before the first one.
            std::string problem = open_section(t, cfg.defaults, &cfg.sections.back());
            if (!problem.empty())
                errors->push_back(where + problem);
            // The new section becomes the scope even if its header was bad, so its keys are still
            // checked but do not land in the section before it.
            scope = &cfg.sections.back();
            continue;
        }
        // Splits at the first '=', so any further ones belong to the value.
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            errors->push_back(where + "expected key = value");
            continue;
        }
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // This result is stored in the configuration and not in a device, so it is handled before
        // apply_key, which would call it an unknown key.
        if (key == "initialize_result") {
            if (scope != &cfg.defaults)
                errors->push_back(where + "initialize_result belongs before the first section");
            else if (!parse_int(value, &cfg.initialize_result))
                errors->push_back(
                    std::string(where).append("bad value '").append(value).append("' for initialize_result"));
            continue;
        }
        std::string problem = apply_key(key, value, scope);
        if (!problem.empty())
            errors->push_back(where + problem);
    }
    if (errors->size() != before)
        return false;
    *config = cfg;
    return true;
}

// The first matching section wins, so a "*" section hides all those after it. The result points
// into config and is usable only as long as that object is alive and its sections are unchanged.
const SimDevice *sim_match_device(const SimConfig &config, const DevInfo &info) {
    // A file without sections describes every device through its defaults. Once there is a
    // section, the defaults no longer match by themselves and an unmatched device gives nullptr.
    if (config.sections.empty())
        return &config.defaults;
    for (const SimDevice &d : config.sections) {
        switch (d.match) {
        case SimDevice::MATCH_ANY:
            return &d;
        case SimDevice::MATCH_NET:
            // strnlen stops at the end of the array, so an address that fills it without a
            // terminating zero is still read within bounds. The comparison is exact, including
            // letter case.
            if (info.kind == 2 &&
                std::string(info.address, strnlen(info.address, sizeof info.address)) == d.matchAddress)
                return &d;
            break;
        case SimDevice::MATCH_USB:
            if (info.kind == 1 && info.usbProductId == d.matchProductId)
                return &d;
            break;
        }
    }
    return nullptr;
}

void sim_fill_capabilities(const SimDevice &dev, DevCapV1 *cap) {
    // Clears the whole structure first, so unused places in the resolution and paper size tables,
    // and any field not set below, read as zero.
    memset(cap, 0, sizeof *cap);
    cap->DeviceCategory = dev.device_category;
    for (size_t i = 0; i < dev.resolutions.size() && i < 11; ++i)
        cap->resolutions[i] = dev.resolutions[i];
    cap->colorBlackWhite = dev.mode_bw ? 1 : 0;
    cap->colorErrorDiffusion = dev.mode_errdiff ? 1 : 0;
    cap->colorTrueGray = dev.mode_gray ? 1 : 0;
    cap->color24 = dev.mode_color ? 1 : 0;
    cap->fbMaxWidth = dev.fb_max[0];
    cap->fbMaxHeight = dev.fb_max[1];
    cap->adfMaxWidth = dev.adf_max[0];
    cap->adfMaxHeight = dev.adf_max[1];
    cap->adfDuplexMaxWidth = dev.adf_duplex_max[0];
    cap->adfDuplexMaxHeight = dev.adf_duplex_max[1];
    cap->pageSizeUnit = dev.page_size_unit;
    for (size_t i = 0; i < dev.paper_sizes.size() && i < 27; ++i)
        cap->paperSizes[i] = dev.paper_sizes[i];
    // This equals the number of places filled above as long as the list has at most 27 entries,
    // which the reader enforces for paper_sizes.
    cap->paperSizeCount = static_cast<uint32_t>(dev.paper_sizes.size());
    cap->sourceFlatbed = static_cast<uint8_t>(dev.flatbed);
    cap->sourceAdf = static_cast<uint8_t>(dev.adf);
    cap->sourceAdfDuplex = static_cast<uint8_t>(dev.duplex);
    cap->sourceCardSlot = static_cast<uint8_t>(dev.card_slot);
    cap->adfPaperAlignment = dev.adf_alignment;
    // The margins key is ordered left, right, top, bottom: "1, 2, 3, 4" gives a top margin of 3.
    cap->marginLeft = dev.margins[0];
    cap->marginRight = dev.margins[1];
    cap->marginTop = dev.margins[2];
    cap->marginBottom = dev.margins[3];
    cap->marginUnit = dev.margin_unit;
    cap->autoCrop = dev.auto_crop;
    cap->deskew[0] = dev.deskew;
    cap->blankRemoval.cap = dev.blank_removal;
    // The four numbers of blank_level are, in order, the capability, the default, the minimum and
    // the maximum.
    cap->blankLevel.cap = dev.blank_level[0];
    cap->blankLevel.levelDef = dev.blank_level[1];
    cap->blankLevel.levelMin = dev.blank_level[2];
    cap->blankLevel.levelmax = dev.blank_level[3];
    cap->multifeedDetect = dev.multifeed;
}
