#include "shell/bridge_script.h"

namespace veldrane::shell {

std::string_view bridge_script() {
  static constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__veldrane) return;
  const handler = window.webkit.messageHandlers.veldrane;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const api = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        let text;
        try {
          text = JSON.stringify({ id, cmd: String(name), args: args === undefined ? {} : args });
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
    __settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    __channel(id, message) {
      const listener = channels.get(id);
      if (listener) listener(message);
    },
  };
  Object.defineProperty(window, '__veldrane', { value: Object.freeze(api), writable: false, configurable: false });
})();
)js";
  return kScript;
}

}  // namespace veldrane::shell
