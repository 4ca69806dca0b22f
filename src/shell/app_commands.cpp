/*
 * Registers the app commands; each answers every call with one context text encoded as a JSON
 * string.
 */
#include "shell/shell.h"

namespace veldrane::shell {

void add_app_commands(PlatformCommands& commands, const config::AppContext& context) {
  auto answer_text = [](std::string_view text) {
    // The JSON text is encoded once at registration and held by the handler, so each call ignores
    // its arguments and repeats it.
    return [json = nlohmann::json(std::string(text)).dump()](const nlohmann::json&, PlatformCommands::Respond respond) {
      respond(json);
    };
  };
  commands.add("app|version", answer_text(context.version_text));
  commands.add("app|name", answer_text(context.product_name));
  commands.add("app|identifier", answer_text(context.identifier));
}

}  // namespace veldrane::shell
