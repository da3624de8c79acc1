#pragma once

#include <cstddef>

// The program's icon as PNG files of several sizes, smallest first (generated into the build
// from dist/icons).
struct LoginIconPng {
    const unsigned char* data;
    size_t size;
};

extern const LoginIconPng kLoginIconPngs[];
extern const size_t kLoginIconPngCount;
