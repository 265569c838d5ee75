// same_picture: compares two PNG pictures up to a recolouring.
//
//   same_picture SHOWN REFERENCE
//
// Exit status 0 when both have the same size and one colour of the reference always stands
// where one colour of the shown picture does, and the other way round (a one-to-one
// recolouring, as a test picture drawn with another palette is); 1 when they differ, with the
// first differing pixel on standard error; 2 when a picture cannot be read.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
};

bool read_picture(const char* path, picture& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = uint32_t{rgb[i * 3]} << 16 | uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
    return true;
}

// The colour that `from` has already been paired with must be `to`.
bool paired(std::map<uint32_t, uint32_t>& pairs, uint32_t from, uint32_t to) {
    const auto [at, added] = pairs.emplace(from, to);
    return added || at->second == to;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: same_picture SHOWN REFERENCE\n", stderr);
        return 2;
    }
    picture shown, reference;
    for (auto [path, p] : {std::pair{argv[1], &shown}, std::pair{argv[2], &reference}}) {
        if (!read_picture(path, *p)) {
            std::fprintf(stderr, "same_picture: cannot read %s\n", path);
            return 2;
        }
    }
    if (shown.width != reference.width || shown.height != reference.height) {
        std::fprintf(stderr, "same_picture: %ux%u shown, %ux%u in the reference\n", shown.width, shown.height,
                     reference.width, reference.height);
        return 1;
    }
    std::map<uint32_t, uint32_t> to_reference, to_shown;
    for (size_t i = 0; i < shown.pixels.size(); ++i) {
        const uint32_t a = shown.pixels[i], b = reference.pixels[i];
        if (paired(to_reference, a, b) && paired(to_shown, b, a)) continue;
        std::fprintf(stderr, "same_picture: first difference at (%zu, %zu): %06X shown, %06X in the reference\n",
                     i % shown.width, i / shown.width, a, b);
        return 1;
    }
    return 0;
}
