#pragma once

#include <string>

namespace veldrane {

// One-way channel for progress records. Implemented by each transport (the web view, the
// command harness). `send` reports failure by its result and never throws.
class ProgressChannel {
 public:
  virtual ~ProgressChannel() = default;
  virtual bool send(std::string json_record) noexcept = 0;
};

}  // namespace veldrane
