/*
 * Downloads one HTTPS resource with libcurl on the calling thread and follows redirects by hand.
 * fetch_https loops once per hop. Each pass builds a fresh Transfer, sets the options on one
 * reused easy handle with a timeout equal to what is left of the overall deadline, and runs it.
 * During the run, on_write fills the Transfer, tells the observer, and stops the transfer once the
 * body would pass max_bytes, while on_progress stops it when the cancel flag is set. After each
 * run, a refusal from the callback wins over curl's code, which transfer_error maps to an
 * UpdateError; a 3xx with an https target starts the next pass, and a 2xx returns the body.
 */
#include "shell/updater/https_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace veldrane::shell::updater {

namespace {

// call_once runs curl's global setup a single time per process, even when several threads fetch at
// once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets a unique_ptr own the easy handle, so every return from fetch_https, the error paths
// included, frees it with curl_easy_cleanup.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What the write callback keeps for one request.
struct Transfer {
  // The handle the write callback queries for the response code and the announced length.
  CURL* easy = nullptr;
  const FetchOptions* options = nullptr;
  const FetchObserver* observer = nullptr;
  bool final_response = false;  // a 2xx answer whose body is the result
  // Set on the first chunk of a 2xx body, or after perform for an empty 2xx body, so the
  // observer's started runs at most once per Transfer.
  bool started = false;
  // The announced Content-Length; it stays absent when the server sends none, which curl reports
  // as -1.
  std::optional<std::uint64_t> content_length;
  std::string body;
  std::optional<UpdateError> refusal;  // why the callback stopped the transfer
};

// Guards the observer's started callback so it fires once per Transfer, whether it is reached from
// on_write or from fetch_https after an empty body; a callback that is not set is skipped.
void start_body(Transfer& transfer) {
  if (transfer.started) return;
  transfer.started = true;
  if (transfer.observer->started) transfer.observer->started(transfer.content_length);
}

// Returns fewer bytes than given to make curl end the transfer.
std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
  // user is the Transfer that fetch_https registered with CURLOPT_WRITEDATA for this pass; size is
  // the chunk length, and the ignored middle parameter is the item size, which curl always passes
  // as 1.
  auto& transfer = *static_cast<Transfer*>(user);
  // The first chunk decides how the whole response is treated: the status code is read once and
  // kept in final_response.
  if (!transfer.started) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.final_response = status >= 200 && status < 300;
    if (!transfer.final_response) return size;  // a redirect's or an error page's body
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Only a non-negative length is kept; curl gives -1 when none was announced.
    if (length >= 0) transfer.content_length = static_cast<std::uint64_t>(length);
    const auto limit = transfer.options->limits.max_bytes;
    // Example: with the default 512 MiB limit, an announced 600 MiB body is refused here before
    // any byte is stored, and returning 0 makes curl end with a write error that fetch_https
    // ignores in favour of refusal.
    if (transfer.content_length && *transfer.content_length > limit) {
      transfer.refusal = too_large_error(limit);
      return 0;
    }
    // Reserves the announced size up front, or nothing when the length is unknown, so appending
    // seldom reallocates.
    transfer.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(transfer.content_length.value_or(0), limit)));
    start_body(transfer);
  }
  // Bodies of non-2xx responses are consumed and dropped; fetch_https judges the status after
  // perform.
  if (!transfer.final_response) return size;
  // Checked chunk by chunk as well, since a server may announce no length or send more than it
  // announced; e.g. a 300-byte chunk arriving when the body is 100 bytes short of the limit is
  // refused.
  if (transfer.body.size() + size > transfer.options->limits.max_bytes) {
    transfer.refusal = too_large_error(transfer.options->limits.max_bytes);
    return 0;
  }
  transfer.body.append(data, size);
  // received gets each chunk's length once the chunk is stored.
  if (transfer.observer->received) transfer.observer->received(size);
  return size;
}

// Ends the transfer when the fetch is cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // user is the cancel flag, which fetch_https registers only when options.cancelled is set; a
  // non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK.
  const auto* cancelled = static_cast<const std::atomic<bool>*>(user);
  return cancelled->load() ? 1 : 0;
}

// Turns a failed perform into the updater's error, and uses curl's filled error buffer over the
// generic text for the code when there is one.
UpdateError transfer_error(CURLcode code, CURL* easy, const char* detail, const Transfer& transfer,
                           std::string_view url, const FetchOptions& options, bool past_deadline) {
  const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  const auto& limits = options.limits;
  switch (code) {
    case CURLE_PARTIAL_FILE:
      // For a body cut short, reports the bytes received against the announced length, or against
      // the received count when no length was announced.
      return truncated_error(transfer.body.size(), transfer.content_length.value_or(transfer.body.size()));
    case CURLE_OPERATION_TIMEDOUT: {
      // A timeout is split three ways. Past the overall deadline it is a deadline error. After the
      // TLS connection was set up (a non-zero app-connect time) it is taken as the low-speed limit
      // tripping. Otherwise it is a network failure such as a connect timeout.
      if (past_deadline) return deadline_error(options.deadline->count(), url);
      curl_off_t connected = 0;
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &connected);
      if (connected > 0) return too_slow_error(limits.min_speed, limits.min_speed_window.count(), url);
      return network_error(text, url);
    }
    // on_progress is the only callback that aborts through its return value, so this code means
    // the fetch was cancelled.
    case CURLE_ABORTED_BY_CALLBACK:
      return cancelled_error();
    // curl raises this when the announced size passes CURLOPT_MAXFILESIZE_LARGE.
    case CURLE_FILESIZE_EXCEEDED:
      return too_large_error(limits.max_bytes);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return certificate_error(text, url);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // CURLOPT_PROTOCOLS_STR limits curl to https, so any other scheme ends here.
      return not_https_error(url);
    default:
      return network_error(text, url);
  }
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Each pass of the loop is one request; the same easy handle is reused across hops, which is why
// every option is set again on each pass.
UpdateResult<std::string> fetch_https(std::string_view url, const FetchOptions& options,
                                      const FetchObserver& observer) {
  if (!is_https_url(url)) return tl::unexpected(not_https_error(url));
  init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) return tl::unexpected(network_error("the HTTP client could not be created", url));

  std::string current(url);
  // curl fills this buffer through CURLOPT_ERRORBUFFER on failure; it is cleared before each pass
  // so a message from an earlier hop is not reported for this one.
  char detail[CURL_ERROR_SIZE];
  const auto& limits = options.limits;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  // The deadline is fixed once for the whole fetch, so all redirects share one time budget rather
  // than each getting the full time.
  if (options.deadline) deadline = Clock::now() + *options.deadline;
  for (int redirects = 0;; ++redirects) {
    long timeout_ms = 0;  // none
    if (deadline) {
      // Rounds the time left up to whole milliseconds, so 0.4 ms left becomes 1 ms and the request
      // still runs, while no time left fails before asking. A timeout of 0 means no limit to curl,
      // so a used-up budget must never reach that option.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return tl::unexpected(deadline_error(options.deadline->count(), current));
      timeout_ms = static_cast<long>(left.count());
    }
    // A fresh Transfer per hop, so a redirect's flags and body do not carry over into the final
    // response.
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.options = &options;
    transfer.observer = &observer;
    detail[0] = '\0';

    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed here, one by one, so each target is checked before it is asked.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, because the fetch runs on a worker thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
    // With the defaults, a transfer averaging under 1024 bytes a second for 30 seconds fails with
    // a timeout, which transfer_error reports as too slow.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.min_speed));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.min_speed_window.count()));
    // Progress callbacks are switched on only when there is a flag to poll.
    if (options.cancelled != nullptr) {
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
      // curl's data pointer is non-const; on_progress only reads the flag.
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancelled));
    }
    // Refuses an announced size over the limit as soon as the headers arrive.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    // Checks the certificate chain, and checks that the certificate names the host.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replaces the system's trusted CAs only when a file is given.
    if (options.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Veldrane-Updater");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_write);
    // Points the write callback at this pass's Transfer, which lives until perform returns.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    // The refusal is checked first: when on_write stopped the transfer, curl's own code only says
    // that the write failed.
    if (transfer.refusal) return tl::unexpected(*transfer.refusal);
    if (code != CURLE_OK) {
      // Computed after perform so that running out of overall time can be told apart from curl's
      // other timeouts.
      const bool past_deadline = deadline && Clock::now() >= *deadline;
      return tl::unexpected(transfer_error(code, handle, detail, transfer, current, options, past_deadline));
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // With FOLLOWLOCATION off, redirects come back as 3xx, and curl still resolves the Location
    // header, relative or not, into CURLINFO_REDIRECT_URL.
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
      // A 3xx without a usable Location is reported as that status.
      if (location == nullptr) return tl::unexpected(http_status_error(status, current));
      std::string next = location;
      if (!is_https_url(next)) return tl::unexpected(redirect_not_https_error(next));
      // The count starts at 0, so with max_redirects 10, ten redirects are followed and the
      // eleventh is refused.
      if (redirects >= limits.max_redirects) return tl::unexpected(too_many_redirects_error(next));
      current = std::move(next);
      continue;
    }
    // Any final status outside 2xx, 1xx included, is an HTTP status error.
    if (status < 200 || status >= 300) return tl::unexpected(http_status_error(status, current));
    // An empty body calls no write callback, yet the download did start and end.
    if (!transfer.started) {
      curl_off_t length = -1;
      curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) transfer.content_length = static_cast<std::uint64_t>(length);
      start_body(transfer);
    }
    // The body is moved out; the Transfer is dropped with this pass.
    return std::move(transfer.body);
  }
}

}  // namespace veldrane::shell::updater
