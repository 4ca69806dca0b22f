// One message of the page through the shell's bridge, with the answer turned into the script
// that would reach the page.
#include <mutex>
#include <vector>

#include "fuzz_support.h"
#include "grants.h"
#include "shell/bridge.h"

namespace {

class ScriptSink final : public veldrane::shell::PageSink {
 public:
  void post(veldrane::shell::PageEvent event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)veldrane::shell::page_script(event);
  }

 private:
  std::mutex mutex_;
};

// Answers with its arguments and sends one record on any channel it is given.
bool echo(veldrane::CommandCall call) {
  if (call.name != "echo") return false;
  if (call.args.is_object() && call.args.contains("onProgress")) {
    if (auto channel = call.resolve_channel(call.args["onProgress"])) (*channel)->send("{}");
  }
  call.respond(call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldrane::shell;
  ScriptSink sink;
  {
    Bridge bridge(veldrane::config::grant_table(), {}, echo, sink);
    bridge.handle_message(veldrane::fuzz::as_text(data, size), Caller{"main", true});
  }
  return 0;
}
