// Render settings as JSON: params files (--save-params, --params) and the
// text chunk of every PNG the renderer writes (--from).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/value_parsing.h"

namespace tavrin::host {

// A params file or a PNG's settings text is at most this long.
inline constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

std::string settings_to_json(const RenderSettings& s);

// The settings as a params file holds them: indented JSON.
std::string settings_file_text(const RenderSettings& s);

// The keys of a settings text as values of the settings language, each
// labelled with its JSON key and `origin` (the file). Reads one object of
// scalars and arrays of numbers: deeper nesting, unknown or repeated keys,
// values of the wrong type and an unknown version are refused with
// SettingsError (a repeated key as every source words it, quoting both
// values); the values themselves are read with the flags' parsers. A wrong
// type names what the file holds and what the key takes, alike for every
// key: "view.json: family: null is not a string", "view.json: iterations:
// the string '256' is not a number", "view.json: c: an object is not
// [re, im]". null, true and false are the right type for no key.
std::vector<Given> settings_from_json(const std::string& json, const std::string& origin);

// The text of the params file that `file` names, read up to the size limit;
// a file that cannot be read or is longer is refused naming `file`'s key.
std::string read_settings_file(const Given& file);

}  // namespace tavrin::host
