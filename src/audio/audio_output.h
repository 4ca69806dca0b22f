#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace veldrane {

// A sound the program produces itself, pulled one interleaved sample at a time on the sink's
// output thread.
class PulledSource {
 public:
  virtual ~PulledSource() = default;
  // The next sample, or nothing once the sound has ended; an ended source is not asked again.
  // A source that waits for its data must give up as soon as `stop` is requested.
  virtual std::optional<float> next_sample(std::stop_token stop) = 0;
};

// One lane of the output: a PortAudio stream opened at the format of the sound it plays. Each
// sink has an output thread of its own that writes the appended sources to the stream one after
// the other, so a pulled source that waits for its data blocks neither the device callback nor the
// thread that owns the sink. Releasing a sink stops its sound.
class Sink {
 public:
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) noexcept;
  ~Sink();

  // Interleaved samples at the sink's channel count and rate, played without being copied.
  void append(std::vector<float> samples);
  void append(std::unique_ptr<PulledSource> source);
  // Silences the sink at once; the sources it was playing or still had queued are dropped.
  void stop();

 private:
  friend class AudioOutput;
  struct Lane;
  explicit Sink(std::unique_ptr<Lane> lane);
  std::unique_ptr<Lane> lane_;
};

// The default output device, held open while the object lives. Used by one thread.
class AudioOutput {
 public:
  // Fails with a text when the host has no usable default output device.
  static tl::expected<AudioOutput, std::string> open_default();

  AudioOutput(AudioOutput&&) noexcept;
  AudioOutput& operator=(AudioOutput&&) = delete;
  ~AudioOutput();

  // A sink for sound of this channel count and rate; it starts playing at once. Fails with a
  // text when the device refuses the format (a rate or channel count of 0 included).
  tl::expected<Sink, std::string> make_sink(std::uint16_t channels, std::uint32_t sample_rate);

 private:
  explicit AudioOutput(int device) : device_(device) {}
  int device_;
  bool open_ = true;
};

}  // namespace veldrane
