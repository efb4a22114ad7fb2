#include "common/fill_text.h"

namespace mirn::text {
namespace {

const TextValue* value_named(std::string_view name, std::initializer_list<TextValue> values) {
  for (const auto& value : values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

}  // namespace

std::string fill_text(std::string_view sentence, std::initializer_list<TextValue> values) {
  std::string text;
  text.reserve(sentence.size());
  while (!sentence.empty()) {
    const auto open = sentence.find('{');
    const auto close = open == std::string_view::npos ? open : sentence.find('}', open);
    if (close == std::string_view::npos) break;
    text.append(sentence.substr(0, open));
    const auto* value = value_named(sentence.substr(open + 1, close - open - 1), values);
    text.append(value ? value->value : sentence.substr(open, close - open + 1));
    sentence.remove_prefix(close + 1);
  }
  text.append(sentence);
  return text;
}

}  // namespace mirn::text
