#pragma once

#include <string_view>

#include "base/record_reader.h"
#include "session/track_mode_value.h"

namespace veldrane {

// The record of a track row's four fields (index, name, mode, enabled) in their JSON order, as
// every record carrying them reads it: track updates, preset tracks, snapshot tracks. They differ
// in their name and in the type their index reports when it is not a count.
template <class T, class IndexReader>
RecordSpec<T> track_record_spec(std::string_view name, IndexReader read_index) {
  return RecordSpec<T>(name, {
                                 value_field("index", &T::index, read_index),
                                 value_field("name", &T::name, string_from_value),
                                 value_field("mode", &T::mode, track_mode_from_value),
                                 value_field("enabled", &T::enabled, bool_from_value),
                             });
}

}  // namespace veldrane
