// Render settings as JSON: params files (--save-params, --params) and the
// text chunk of every PNG the renderer writes (--from).
#pragma once

#include <string>

#include "settings/settings.h"

namespace tavrin::host {

std::string settings_to_json(const RenderSettings& s);

// Reads the keys present in `json` over `s`; keys that are absent keep
// their value. `origin` names the source in messages. Throws UsageError
// for malformed JSON, unknown keys and values of the wrong type; ranges
// are checked with the flags, by check_settings.
void read_settings_json(const std::string& json, const std::string& origin, RenderSettings& s);

// The settings as a params file holds them: indented JSON.
std::string settings_file_text(const RenderSettings& s);
void load_settings_file(const std::string& path, RenderSettings& s);

}  // namespace tavrin::host
