// hoserush-icon FILE [SIZE]: writes the app icon as a PNG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/desktop/icon.hpp"
#include "app/desktop/screenshot.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hoserush-icon FILE [SIZE]\n");
        return 2;
    }
    int size = argc > 2 ? std::atoi(argv[2]) : 256;
    // atoi gives 0 for text that is not a number, so a SIZE such as "big" is turned away by this
    // same test.
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "hoserush-icon: SIZE must be 16 to 1024\n");
        return 2;
    }
    std::string error;
    // Exit status 1 means the picture was not written, 2 a wrong command line.
    if (!hr::desktop::WritePng(argv[1], size, size, hr::desktop::PaintIcon(size), error)) {
        std::fprintf(stderr, "hoserush-icon: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
