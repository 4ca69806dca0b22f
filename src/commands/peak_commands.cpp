#include "commands/peak_commands.h"

#include <cstdio>
#include <exception>
#include <string>

#include "peak_cache/cache_dir.h"
#include "peak_cache/peak_cache_file.h"
#include "platform/paths.h"
#include "session/session.h"

namespace veldrane {

namespace {

// A session load that keeps landing between the checks gives up the insertion after this many
// tries; the cache stays on disk for the next request.
constexpr int kInsertAttempts = 3;

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs a blocking job; a job that ends by an exception fails with `what` and its description.
template <class F>
auto run_job(Runtime& runtime, std::string_view what, F&& job) -> std::invoke_result_t<F> {
  try {
    return runtime.run_blocking(std::forward<F>(job));
  } catch (...) {
    return fail(AppError::validation(std::string(what) + failure_text(std::current_exception())));
  }
}

// The key of the loaded session; none without one.
Result<std::optional<std::uint64_t>> current_session_key(AppState& state) {
  auto session = state.lock_session();
  if (!session) return fail(session.error());
  auto loaded = require_session(**session);
  if (!loaded) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(session_cache_key(**loaded));
}

// Puts the cache into the map only while the loaded session is the one the cache was made for: a
// request that finishes after another session was loaded leaves the new session's map alone.
VoidResult insert_cache(AppState& state, std::uint64_t channel_index, std::shared_ptr<const PeakCache> cache,
                        std::optional<std::filesystem::path> file, std::uint64_t generation,
                        std::uint64_t session_key) {
  for (int attempt = 0; attempt < kInsertAttempts; ++attempt) {
    {
      auto peaks = state.lock_peaks();
      if (!peaks) return fail(peaks.error());
      if ((*peaks)->generation == generation) {
        if (cache->key == session_key) (*peaks)->peak_caches.insert(channel_index, std::move(cache), std::move(file));
        return {};
      }
      generation = (*peaks)->generation;
    }
    auto key = current_session_key(state);
    if (!key) return fail(key.error());
    if (!*key) return {};
    session_key = **key;
  }
  return {};
}

}  // namespace

Result<std::optional<PeakCache>> load_peak_cache_task(const std::filesystem::path& path, std::uint64_t key,
                                                      std::uint32_t channel_index) {
  return load_peak_cache_file(path, key, channel_index);
}

Result<BuiltPeakCache> build_peak_cache_task(const PeakBuildJob& job) {
  auto levels = build_peak_cache(job.files, job.format, job.channel_in_card, job.total_frames, job.progress.get(),
                                 job.channel_index);
  if (!levels) return fail(levels.error());
  PeakCache cache;
  cache.levels = std::move(*levels);
  cache.key = job.key;
  cache.total_frames = job.total_frames;
  cache.channel_index = job.channel_index;
  cache.sample_rate = job.sample_rate;
  auto saved = save_peak_cache_file(job.path, cache);
  if (!saved) {
    const std::string line =
        "peak cache save failed (" + path_display(job.path) + "): " + saved.error().debug_text() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return BuiltPeakCache{std::move(cache), saved.has_value()};
}

VoidResult ensure_peak_cache_for_channel(AppState& state, Runtime& runtime, std::uint64_t channel_index,
                                         const std::shared_ptr<ProgressChannel>& progress) {
  const auto index32 = static_cast<std::uint32_t>(channel_index);
  std::uint64_t generation = 0;
  {
    auto peaks = state.lock_peaks();
    if (!peaks) return fail(peaks.error());
    (*peaks)->peak_caches.mark_in_use(channel_index);
    if ((*peaks)->peak_caches.contains(channel_index)) {
      send_peak_progress(progress.get(), {index32, "done", 0, 0, 100.0f, true});
      return {};
    }
    generation = (*peaks)->generation;
  }

  PeakBuildJob job;
  auto copied = with_session(state, [&](const Session& session) -> VoidResult {
    auto location = locate_channel(session, channel_index);
    if (!location) return fail(location.error());
    job.files = std::move(location->files);
    job.channel_in_card = location->channel_in_card;
    job.total_frames = location->total_frames;
    job.key = session_cache_key(session);
    job.format = session.format;
    job.sample_rate = session.format.sample_rate;
    return {};
  });
  if (!copied) return fail(copied.error());
  job.channel_index = index32;
  job.progress = progress;

  auto cache_dir = app_cache_dir();
  if (!cache_dir) return fail(cache_dir.error());
  job.path = peak_cache_path(*cache_dir, job.key, index32);
  const std::uint64_t total = job.total_frames;

  send_peak_progress(progress.get(), {index32, "loading", 0, total, 0.0f, false});
  auto loaded = run_job(runtime, "Cache load task: ", [&] {
    sweep_peak_cache_dir_once(*cache_dir);
    return load_peak_cache_task(job.path, job.key, job.channel_index);
  });
  if (!loaded) return fail(loaded.error());

  std::shared_ptr<const PeakCache> cache;
  // Where the cache can come back from if it is dropped from memory: none when its save failed.
  std::optional<std::filesystem::path> file = job.path;
  if (*loaded) {
    cache = std::make_shared<const PeakCache>(std::move(**loaded));
    send_peak_progress(progress.get(), {index32, "done", total, total, 100.0f, true});
  } else {
    auto built = run_job(runtime, "Compute task: ", [&] { return build_peak_cache_task(job); });
    if (!built) return fail(built.error());
    cache = std::make_shared<const PeakCache>(std::move(built->cache));
    if (!built->saved) file.reset();
    send_peak_progress(progress.get(), {index32, "done", total, total, 100.0f, false});
  }
  return insert_cache(state, channel_index, std::move(cache), std::move(file), generation, job.key);
}

Result<std::shared_ptr<const PeakCache>> find_peak_cache(AppState& state, std::uint64_t channel_index) {
  std::optional<PeakCacheReload> reload;
  std::uint64_t generation = 0;
  {
    auto peaks = state.lock_peaks();
    if (!peaks) return fail(peaks.error());
    if (auto cache = (*peaks)->peak_caches.find(channel_index)) return cache;
    reload = (*peaks)->peak_caches.reload_of(channel_index);
    if (!reload) return std::shared_ptr<const PeakCache>();
    generation = (*peaks)->generation;
  }
  auto loaded = load_dropped_peak_cache(*reload);
  auto peaks = state.lock_peaks();
  if (!peaks) return fail(peaks.error());
  // A session load replaced the map meanwhile: the cache answers the query that asked for it and
  // stays out of the new session's map.
  if ((*peaks)->generation != generation) return loaded;
  return (*peaks)->peak_caches.restore(channel_index, *reload, std::move(loaded));
}

std::vector<CommandEntry> peak_command_entries() {
  return {
      {"ensure_peak_cache_for_channel", RunKind::Task,
       takes(arg::index("channelIndex"), arg::progress_channel("onProgress"))
           .then([](CommandContext& ctx, std::uint64_t channel, const std::shared_ptr<ProgressChannel>& progress) {
             return answer_null(ensure_peak_cache_for_channel(ctx.state, ctx.runtime, channel, progress));
           })},
  };
}

}  // namespace veldrane
