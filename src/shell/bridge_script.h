#pragma once

#include <string>
#include <string_view>

namespace veldrane::shell {

// The name of the page's message handler: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kMessageHandlerName = "veldrane";

// The script the shell injects into every page of its origin before the page's own scripts:
// it defines window.__veldrane with invoke(name, args), openChannel(listener) and
// closeChannel(id), the two entry points the shell calls to settle calls and pass channel
// messages, and updateChecks: whether this build has an update endpoint to ask, so a build
// without one shows no update status at all.
std::string bridge_script(bool update_checks);

}  // namespace veldrane::shell
