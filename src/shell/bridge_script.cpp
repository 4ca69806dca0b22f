/*
 * Produces the page-side bridge script from fixed JavaScript text with one placeholder filled from
 * update_checks.
 */
#include "shell/bridge_script.h"

namespace veldrane::shell {

std::string bridge_script(bool update_checks) {
  // The script returns early when window.__veldrane already exists and keeps pending calls and
  // channel listeners by number. It drops any answer or channel message whose page name differs
  // from its own. The frozen api is defined non-writable and non-configurable, so later page
  // scripts cannot replace it.
  static constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__veldrane) return;
  const handler = window.webkit.messageHandlers.veldrane;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  // This page load's own name. A reload numbers calls and channels from 1 again while commands
  // of the earlier page may still run; their answers and records carry that page's name.
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  const api = {
    updateChecks: @UPDATE_CHECKS@,
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        let text;
        try {
          text = JSON.stringify({ id, page, cmd: String(name), args: args === undefined ? {} : args });
        } catch (error) {
          reject(String(error));
          return;
        }
        pending.set(id, { resolve, reject });
        handler.postMessage(text);
      });
    },
    openChannel(listener) {
      const id = nextChannel++;
      channels.set(id, listener);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
    __settle(from, id, ok, value) {
      if (from !== page) return;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    __channel(from, id, message) {
      if (from !== page) return;
      const listener = channels.get(id);
      if (listener) listener(message);
    },
  };
  Object.defineProperty(window, '__veldrane', { value: Object.freeze(api), writable: false, configurable: false });
})();
)js";
  static constexpr std::string_view kMark = "@UPDATE_CHECKS@";
  std::string script(kScript);
  // The mark occurs once in the fixed text, so find locates it and exactly that occurrence is
  // replaced.
  script.replace(script.find(kMark), kMark.size(), update_checks ? "true" : "false");
  return script;
}

}  // namespace veldrane::shell
