// The seams' settings: whole numbers read from the environment of the program under test.
#pragma once

#include <cstdlib>

// The variable name's value when it is a whole number no smaller than least; fallback
// when it is unset, not a number, or below least.
inline long seam_setting(const char* name, long fallback, long least)
{
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= least ? value : fallback;
}
