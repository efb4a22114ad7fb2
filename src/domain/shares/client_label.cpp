#include "domain/shares/client_label.h"

#include <initializer_list>

#include "common/fill_text.h"
#include "common/text.h"
#include "domain/settings/validation.h"
#include "domain/shares/share_texts.h"

namespace mirn::shares {
namespace {

struct LabelRule {
  std::initializer_list<std::string_view> any_of;
  std::string_view label;
};

bool contains(std::string_view text, std::string_view token) { return text.find(token) != std::string_view::npos; }

bool matches(std::string_view text, const LabelRule& rule) {
  for (auto token : rule.any_of) {
    if (contains(text, token)) return true;
  }
  return false;
}

// Order matters: Edge, Samsung Internet and Opera also name "Chrome/",
// Firefox and Chrome on iOS also carry "Version/" and "Safari/".
std::string_view browser_label(std::string_view ua) {
  static const LabelRule rules[] = {
      {{"EdgA/", "EdgiOS/", "Edg/"}, "Microsoft Edge"},
      {{"SamsungBrowser/"}, "Samsung Internet"},
      {{"OPR/", "Opera/"}, "Opera"},
      {{"FxiOS/", "Firefox/"}, "Firefox"},
      {{"CriOS/", "Chrome/"}, "Chrome"},
  };
  for (const auto& rule : rules) {
    if (matches(ua, rule)) return rule.label;
  }
  if (contains(ua, "Version/") && contains(ua, "Safari/")) return "Safari";
  return "Unbekannter Browser";
}

// Android headers also name "Linux", so Linux comes last.
std::optional<std::string_view> system_label(std::string_view ua) {
  static const LabelRule rules[] = {
      {{"iPhone"}, "iPhone"},
      {{"iPad"}, "iPad"},
      {{"Android"}, "Android"},
      {{"Windows"}, "Windows"},
      {{"Macintosh", "Mac OS X"}, "macOS"},
      {{"CrOS"}, "ChromeOS"},
      {{"Linux"}, "Linux"},
  };
  for (const auto& rule : rules) {
    if (matches(ua, rule)) return rule.label;
  }
  return std::nullopt;
}

}  // namespace

std::string client_label(std::string_view user_agent) {
  const auto browser = browser_label(user_agent);
  auto system = system_label(user_agent);
  if (!system) return std::string(browser);
  return text::fill_text(texts::kClientLabelWithSystem, {{"browser", browser}, {"system", *system}});
}

std::expected<std::optional<std::string>, InvalidDeviceName> normalize_device_name(
    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  // 64 characters take at most 256 bytes; a longer text is refused unread.
  if (trimmed.size() > 4 * kMaxDeviceNameCharacters) return std::unexpected(InvalidDeviceName{});
  auto code_points = text::decode_utf8(trimmed);
  if (!code_points || code_points->size() > kMaxDeviceNameCharacters) {
    return std::unexpected(InvalidDeviceName{});
  }
  for (char32_t c : *code_points) {
    if (settings::is_refused_name_character(c)) return std::unexpected(InvalidDeviceName{});
  }
  return std::string(trimmed);
}

}  // namespace mirn::shares
