// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Model list lines: the backend's and the tool's line parsers, and the descrambler, whose
// inverse must give back every line it scrambled.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "modelenum.h"
#include "modellist.h"
#include "scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    const char key1 = static_cast<char>(in.byte('k'));
    const char key2 = static_cast<char>(in.byte('q'));
    std::string line = in.text(4096);

    // Backend: one model line.
    char name[32];
    unsigned short pid = 0;
    if (parse_line(line.c_str(), name, sizeof name, &pid) == 1)
        FUZZ_CHECK(name[0] != '\0' && std::strlen(name) < sizeof name, name);

    // Tool: one model line, changed in place.
    std::string work = line;
    FUZZ_CHECK(parse_model_line(&work[0]) == 0, "");
    for (const ModelEntry *e = model_list_head(); e != nullptr; e = e->next) {
        FUZZ_CHECK(std::strlen(e->name) < sizeof e->name, "");
        FUZZ_CHECK(std::strlen(e->fl) < sizeof e->fl, "");
        for (const auto &cm : e->cm)
            FUZZ_CHECK(std::strlen(cm) < sizeof cm, "");
    }
    free_model_list();

    // Descrambler: in place as the readers use it, and as the inverse of the scrambler.
    std::string plain(line.size() + 1, '\0');
    decode_sub(line.c_str(), &plain[0]);
    std::string in_place = line;
    in_place.push_back('\0');
    if (decode(&in_place[0]) == 0)
        FUZZ_CHECK(std::strcmp(in_place.c_str(), plain.c_str()) == 0, line);

    std::string scrambled(line.size() + 5, '\0');
    if (encode_sub(line.c_str(), key1, key2, &scrambled[0]) == 0) {
        std::string back(scrambled.size(), '\0');
        decode_sub(scrambled.c_str(), &back[0]);
        FUZZ_CHECK(line == back.c_str(), line);
    } else {
        FUZZ_CHECK(key1 == '\0' || key2 == '\0', "");
    }
    return 0;
}
