#pragma once

#include <cstddef>
#include <string>

#include "base/json_writer.h"

namespace veldrane {

// Appends `value` exactly as format_f32 writes it, or null when it is not finite, without
// building a temporary string: long peak lists are written millions of values at a time.
void append_f32_json(std::string& out, float value);

// Writes a JSON array of floats as one value of `out`.
void write_f32_array(JsonWriter& out, const float* values, std::size_t count);

}  // namespace veldrane
