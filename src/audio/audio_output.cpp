#include "audio/audio_output.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <portaudio.h>

#include "platform/audio_host.h"

namespace veldrane {

namespace {

// Frames handed to the device per write: short enough that a stop is heard within a few
// milliseconds, long enough to keep the write calls cheap.
constexpr unsigned long kWriteFrames = 512;

// PortAudio keeps process-wide state: its set-up and stream opening are serialised here.
std::mutex& portaudio_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string error_text(PaError error) { return Pa_GetErrorText(error); }

}  // namespace

struct Sink::Lane {
  using Source = std::variant<std::vector<float>, std::unique_ptr<PulledSource>>;

  PaStream* stream = nullptr;
  std::uint16_t channels = 0;         // of the sound
  std::uint16_t device_channels = 0;  // of the stream; differs only when the device refused the sound's
  std::vector<float> block;           // the frames of one write, reused

  std::mutex mutex;
  std::condition_variable_any appended;
  std::deque<Source> pending;  // guarded by mutex
  bool started = true;         // whether the stream runs; the output thread's while it runs

  std::jthread output;  // last: started once the members above are ready

  ~Lane() {
    output.request_stop();
    if (output.joinable()) output.join();
    if (stream == nullptr) return;
    std::lock_guard<std::mutex> lock(portaudio_mutex());
    if (started) Pa_AbortStream(stream);
    Pa_CloseStream(stream);
  }

  void run(std::stop_token stop) {
    while (true) {
      Source source;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!appended.wait(lock, stop, [this] { return !pending.empty(); })) return;
        source = std::move(pending.front());
        pending.pop_front();
      }
      if (!started) started = Pa_StartStream(stream) == paNoError;
      if (auto* samples = std::get_if<std::vector<float>>(&source)) {
        play(*samples, stop);
      } else {
        play(*std::get<std::unique_ptr<PulledSource>>(source), stop);
      }
      if (stop.stop_requested()) return;
      bool more;
      {
        std::lock_guard<std::mutex> lock(mutex);
        more = !pending.empty();
      }
      // Stopping drains what the device still holds, so the end of a short sound is heard too.
      if (!more && started) {
        Pa_StopStream(stream);
        started = false;
      }
    }
  }

  void play(const std::vector<float>& samples, const std::stop_token& stop) {
    const std::size_t frames = samples.size() / channels;
    for (std::size_t done = 0; done < frames && !stop.stop_requested();) {
      const std::size_t count = std::min<std::size_t>(kWriteFrames, frames - done);
      if (device_channels == channels) {
        write(samples.data() + done * channels, count);
      } else {
        for (std::size_t f = 0; f < count; ++f) map_frame(samples.data() + (done + f) * channels, f);
        write(block.data(), count);
      }
      done += count;
    }
  }

  void play(PulledSource& source, const std::stop_token& stop) {
    std::vector<float> frame(channels);
    bool ended = false;
    while (!ended && !stop.stop_requested()) {
      std::size_t count = 0;
      for (; count < kWriteFrames; ++count) {
        std::size_t filled = 0;
        for (; filled < channels; ++filled) {
          const auto sample = source.next_sample(stop);
          if (!sample) break;
          frame[filled] = *sample;
        }
        if (filled == 0) {
          ended = true;
          break;
        }
        // A sound that ends inside a frame ends with that frame, completed with silence.
        std::fill(frame.begin() + static_cast<std::ptrdiff_t>(filled), frame.end(), 0.0f);
        map_frame(frame.data(), count);
        if (filled < channels) {
          ended = true;
          ++count;
          break;
        }
      }
      if (count > 0 && !stop.stop_requested()) write(block.data(), count);
    }
  }

  // Places one frame of the sound in the write block, in the device's channel layout: a mono
  // sound goes to every device channel; extra sound channels are mixed into the last one.
  void map_frame(const float* frame, std::size_t index) {
    float* out = block.data() + index * device_channels;
    if (device_channels == channels) {
      std::copy(frame, frame + channels, out);
      return;
    }
    for (std::uint16_t d = 0; d < device_channels; ++d) out[d] = frame[std::min<std::size_t>(d, channels - 1u)];
    if (channels > device_channels) {
      const std::uint16_t last = device_channels - 1u;
      float sum = 0.0f;
      for (std::uint16_t c = last; c < channels; ++c) sum += frame[c];
      out[last] = sum / static_cast<float>(channels - last);
    }
  }

  // Blocks until the device has room; an underflow is not an error worth stopping for.
  void write(const float* frames, std::size_t count) { Pa_WriteStream(stream, frames, static_cast<unsigned long>(count)); }
};

Sink::Sink(std::unique_ptr<Lane> lane) : lane_(std::move(lane)) {}
Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&&) noexcept = default;
Sink::~Sink() = default;

void Sink::append(std::vector<float> samples) {
  {
    std::lock_guard<std::mutex> lock(lane_->mutex);
    lane_->pending.emplace_back(std::move(samples));
  }
  lane_->appended.notify_one();
}

void Sink::append(std::unique_ptr<PulledSource> source) {
  {
    std::lock_guard<std::mutex> lock(lane_->mutex);
    lane_->pending.emplace_back(std::move(source));
  }
  lane_->appended.notify_one();
}

void Sink::stop() {
  lane_->output.request_stop();
  if (lane_->output.joinable()) lane_->output.join();
  std::lock_guard<std::mutex> lock(lane_->mutex);
  lane_->pending.clear();
  if (lane_->started) {
    std::lock_guard<std::mutex> pa_lock(portaudio_mutex());
    Pa_AbortStream(lane_->stream);
    lane_->started = false;
  }
}

tl::expected<AudioOutput, std::string> AudioOutput::open_default() {
  prepare_audio_host();
  std::lock_guard<std::mutex> lock(portaudio_mutex());
  const PaError error = Pa_Initialize();
  if (error != paNoError) return tl::unexpected(error_text(error));
  const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  if (device == paNoDevice) {
    Pa_Terminate();
    return tl::unexpected(std::string("No default output device"));
  }
  return AudioOutput(device);
}

AudioOutput::AudioOutput(AudioOutput&& other) noexcept : device_(other.device_), open_(other.open_) {
  other.open_ = false;
}

AudioOutput::~AudioOutput() {
  if (!open_) return;
  std::lock_guard<std::mutex> lock(portaudio_mutex());
  Pa_Terminate();
}

tl::expected<Sink, std::string> AudioOutput::make_sink(std::uint16_t channels, std::uint32_t sample_rate) {
  if (channels == 0) return tl::unexpected(error_text(paInvalidChannelCount));
  if (sample_rate == 0) return tl::unexpected(error_text(paInvalidSampleRate));

  auto lane = std::make_unique<Sink::Lane>();
  lane->channels = channels;
  {
    std::lock_guard<std::mutex> lock(portaudio_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
    if (info == nullptr) return tl::unexpected(error_text(paInvalidDevice));
    PaStreamParameters parameters{device_, channels, paFloat32, info->defaultLowOutputLatency, nullptr};
    PaError error = Pa_OpenStream(&lane->stream, nullptr, &parameters, sample_rate, kWriteFrames, paNoFlag,
                                  nullptr, nullptr);
    // A device that cannot take the sound's channel count gets the sound in a layout it takes.
    if (error == paInvalidChannelCount && info->maxOutputChannels > 0) {
      parameters.channelCount = std::min<int>(info->maxOutputChannels, 2);
      error = Pa_OpenStream(&lane->stream, nullptr, &parameters, sample_rate, kWriteFrames, paNoFlag, nullptr,
                            nullptr);
    }
    if (error != paNoError) {
      lane->stream = nullptr;
      return tl::unexpected(error_text(error));
    }
    lane->device_channels = static_cast<std::uint16_t>(parameters.channelCount);
    error = Pa_StartStream(lane->stream);
    if (error != paNoError) {
      Pa_CloseStream(lane->stream);
      lane->stream = nullptr;
      return tl::unexpected(error_text(error));
    }
  }
  lane->block.resize(kWriteFrames * lane->device_channels);
  try {
    lane->output = std::jthread([raw = lane.get()](std::stop_token stop) { raw->run(std::move(stop)); });
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
  return Sink(std::move(lane));
}

}  // namespace veldrane
