#pragma once

#include <string_view>

namespace veldrane::shell {

// The name of the page's message handler: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kMessageHandlerName = "veldrane";

// The script the shell injects into every page of its origin before the page's own scripts:
// it defines window.__veldrane with invoke(name, args), openChannel(listener) and
// closeChannel(id), and the two entry points the shell calls to settle calls and pass channel
// messages.
std::string_view bridge_script();

}  // namespace veldrane::shell
