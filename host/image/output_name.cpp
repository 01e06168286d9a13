/*
 * Picks PNG or PPM for an output by weighing the extension of its name against an explicitly given
 * format, and throws when the two conflict or neither decides.
 */
#include "image/output_name.h"

#include <algorithm>
#include <cctype>

#include "image/output_file.h"

namespace tavrin::host {

namespace {

// The name's extension in lower case: "" when its last part has no dot.
std::string extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "out.d/frame" yields "".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which non-ASCII bytes can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return ext;
}

}  // namespace

ImageFormat output_format(const std::string& path, const std::string& format, const OutputNaming& naming) {
    const std::string ext = extension(path);
    if (!format.empty()) {
        // Matched exactly: "PNG" is refused here, though the extension .PNG is accepted.
        if (format != "png" && format != "ppm")
            throw OutputNameError(naming.format + ": " + quoted_name(format) +
                                  " is not a picture format; allowed: png, ppm");
        // Other extensions don't conflict: "a.dat" with "ppm" passes and gets PPM.
        if ((ext == "png" || ext == "ppm") && ext != format)
            throw OutputNameError(naming.format + " " + format + ": the output " + quoted_name(path) +
                                  " is named as a ." + ext + " file; name it ." + format + " or leave " +
                                  naming.format + " out");
        return format == "ppm" ? ImageFormat::Ppm : ImageFormat::Png;
    }
    if (ext == "ppm") return ImageFormat::Ppm;
    // Reached only without a format; a pipe named "p.ppm" has already returned PPM.
    if (ext != "png" && !output_is_stream(path))
        throw OutputNameError(naming.output + ": cannot tell the format of " + quoted_name(path) +
                              " from its name; end it in .png or .ppm, or give " + naming.give_format);
    return ImageFormat::Png;
}

}  // namespace tavrin::host
