#pragma once

// The window events on their way to the page.

#include <functional>
#include <optional>
#include <string>

namespace mirn::app {

// One window event as the page receives it: its name and its payload as compact JSON.
struct PageEvent {
  std::string name;
  std::string payload_json;

  bool operator==(const PageEvent&) const = default;
};

// Writes an event's payload as compact JSON; none when it cannot be written (a text that is not UTF-8),
// and the event is dropped. Runs at most once per event sent, on whatever thread sends the batch.
using PagePayloadWriter = std::function<std::optional<std::string>()>;

// The transfer an event is about: of one transfer a batch sends only its start and its last state.
struct TransferSlot {
  std::string key;  // one per service and transfer
  bool final_state = false;
};

// A window event whose payload is written only when its batch goes out, on the shell's main loop: the thread
// that reports a change (one that has just written a phone's chunk, say) only copies the record, and of the
// states of a transfer merged in one batch only those sent are ever written.
struct PendingPageEvent {
  std::string name;
  PagePayloadWriter write_payload;
  std::optional<TransferSlot> transfer;
};

}  // namespace mirn::app
