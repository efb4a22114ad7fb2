#include "app/page_contract/page_contract.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/command_errors/command_error.h"
#include "app/commands/command_table.h"
#include "app/commands/set_unsaved_changes.h"
#include "app/page_events/page_event_texts.h"
#include "app/window_decisions/window_decisions.h"

namespace mirn::app {
namespace {

// Every event the program sends to the page: the service's and the window's.
constexpr std::string_view kPageEvents[] = {
    page_event_texts::kServiceStatusChanged,
    page_event_texts::kNetworkChanged,
    page_event_texts::kSessionsChanged,
    page_event_texts::kTransferUpdated,
    kStopRequestedEvent,
    kQuitRequestedEvent,
};

std::vector<std::string_view> sorted(std::vector<std::string_view> names) {
  std::ranges::sort(names);
  return names;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names{kSetUnsavedChanges};
  for (const auto& entry : task_commands()) names.push_back(entry.name);
  return sorted(std::move(names));
}

std::vector<std::string_view> error_code_names() {
  std::vector<std::string_view> names;
  for (const auto code : command_error_codes()) names.push_back(command_error_wire_text(code));
  return sorted(std::move(names));
}

}  // namespace

PageContract page_contract() {
  return PageContract{
      .commands = command_names(),
      .error_codes = error_code_names(),
      .events = sorted({std::begin(kPageEvents), std::end(kPageEvents)}),
  };
}

std::string page_contract_json() {
  const PageContract contract = page_contract();
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["commands"] = contract.commands;
  json["errorCodes"] = contract.error_codes;
  json["events"] = contract.events;
  std::string text = json.dump(2);
  text += '\n';
  return text;
}

}  // namespace mirn::app
